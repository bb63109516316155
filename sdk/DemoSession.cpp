/*
 * Converts a DemoSession between the service's dictionary, outgoing JSON and the archive that Demo
 * nests in its own. Absent fields are left out on writing and stay absent on reading, so an empty
 * text and a missing one remain distinct. Dates travel as local-time texts to and from the service
 * but as milliseconds in the archive, hence the separate helpers for each form.
 */
#include "sdk/DemoSession.h"

#include "sdk/CastDateText.h"
#include "sdk/RecordFields.h"

namespace vx {

namespace {

void readDate(const nlohmann::json& d, const char* key, std::optional<Date>& out) {
  std::string text;
  // A text that does not parse sets out to nothing; with no text read, out keeps its value.
  if (fields::readText(d, key, text)) out = castDateFromText(text);
}

void archiveDate(nlohmann::json& a, const char* key, const std::optional<Date>& date) {
  if (date) a[key] = millisFromDate(*date);
}

void restoreDate(const nlohmann::json& a, const char* key, std::optional<Date>& out) {
  int64_t ms = 0;
  // Only a JSON number is restored, so a date text in an archive is ignored.
  if (a.is_object() && a.contains(key) && a[key].is_number() && fields::readInt64(a, key, ms))
    out = dateFromMillis(ms);
}

}  // namespace

DemoSession DemoSession::initWithDictionary(const nlohmann::json& d) {
  DemoSession s;
  fields::readText(d, "demoId", s.demoId);
  fields::readText(d, "sessionId", s.sessionId);
  fields::readText(d, "listenId", s.listenId);
  readDate(d, "sessionCreated", s.sessionCreated);
  readDate(d, "gmtModified", s.gmtModified);
  return s;
}

nlohmann::json DemoSession::toJSON() const {
  nlohmann::json j = nlohmann::json::object();
  if (demoId) j["demoId"] = *demoId;
  if (sessionId) j["sessionId"] = *sessionId;
  if (listenId) j["listenId"] = *listenId;
  if (sessionCreated) j["sessionCreated"] = castDateText(*sessionCreated);
  if (gmtModified) j["gmtModified"] = castDateText(*gmtModified);
  return j;
}

std::string DemoSession::JSONString() const {
  // Invalid UTF-8 in a field is replaced by U+FFFD instead of making dump() throw.
  return toJSON().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json DemoSession::encodeWithCoder() const {
  nlohmann::json a = nlohmann::json::object();
  if (demoId) a["demoId"] = *demoId;
  if (sessionId) a["sessionId"] = *sessionId;
  if (listenId) a["listenId"] = *listenId;
  archiveDate(a, "sessionCreated", sessionCreated);
  archiveDate(a, "gmtModified", gmtModified);
  return a;
}

DemoSession DemoSession::initWithCoder(const nlohmann::json& a) {
  DemoSession s;
  fields::readText(a, "demoId", s.demoId);
  fields::readText(a, "sessionId", s.sessionId);
  fields::readText(a, "listenId", s.listenId);
  restoreDate(a, "sessionCreated", s.sessionCreated);
  restoreDate(a, "gmtModified", s.gmtModified);
  return s;
}

}  // namespace vx
