/*
 * Converts a Demo between its service dictionary, outgoing JSON and cache archive. One table of
 * names drives the text fields in each direction, with textField() mapping a name to its member;
 * numbers, dates and sessions are handled one by one. Both readers start from a default Demo and
 * fill in what the input offers. The outgoing JSON leaves out zeros and the sessions, while the
 * archive keeps them, so only the archive can restore a whole record.
 */
#include "sdk/Demo.h"

#include "sdk/CastDateText.h"
#include "sdk/RecordFields.h"

namespace vx {

namespace {

// Used by both readers and both writers. A name added here also needs its own branch in
// textField().
constexpr const char* kTextFields[] = {"action",      "listenId",    "sessionId",    "demoId",
                                       "demoType",    "desktopInfo", "pagePosition", "demoStatus",
                                       "contentType", "splittedSwf"};

std::optional<std::string>* textField(Demo& d, std::string_view name) {
  if (name == "action") return &d.action;
  if (name == "listenId") return &d.listenId;
  if (name == "sessionId") return &d.sessionId;
  if (name == "demoId") return &d.demoId;
  if (name == "demoType") return &d.demoType;
  if (name == "desktopInfo") return &d.desktopInfo;
  if (name == "pagePosition") return &d.pagePosition;
  if (name == "demoStatus") return &d.demoStatus;
  if (name == "contentType") return &d.contentType;
  // The last name has no test of its own, so any name without a branch above lands here and would
  // share splittedSwf's storage. Callers pass names from kTextFields only.
  return &d.splittedSwf;
}

const std::optional<std::string>& textField(const Demo& d, std::string_view name) {
  // The cast lets const callers share the name chain above; the result is handed out as a const
  // reference, so d is not changed through it.
  return *textField(const_cast<Demo&>(d), name);
}

// 64-bit fields take JSON numbers only.
void readNumber64(const nlohmann::json& d, const char* key, int64_t& out) {
  // The number test comes before the read, so a text such as "12" leaves out at its earlier value.
  if (d.is_object() && d.contains(key) && d[key].is_number()) fields::readInt64(d, key, out);
}

void readDate(const nlohmann::json& d, const char* key, std::optional<Date>& out) {
  std::string text;
  // Once a text has been read, out takes the parse result even when that is nothing, so a
  // malformed date ends up absent.
  if (fields::readText(d, key, text)) out = castDateFromText(text);
}

}  // namespace

Demo Demo::initWithDictionary(const nlohmann::json& d) {
  Demo demo;
  demo.demoType.reset();
  for (const char* name : kTextFields) fields::readText(d, name, *textField(demo, name));
  if (!demo.demoType) demo.demoType = "web";
  if (d.is_object() && d.contains("demoSessions")) {
    // The list is created before its kind is checked: a "demoSessions" that is null or not an
    // array gives a present but empty list, and only a missing key leaves it absent.
    demo.demoSessions.emplace();
    const auto& list = d["demoSessions"];
    if (list.is_array()) {
      for (const auto& e : list) demo.demoSessions->push_back(DemoSession::initWithDictionary(e));
    }
  }
  readNumber64(d, "demoOwner", demo.demoOwner);
  fields::readInt32(d, "demoPage", demo.demoPage);
  readNumber64(d, "spaceId", demo.spaceId);
  readNumber64(d, "fileId", demo.fileId);
  readNumber64(d, "fileVersion", demo.fileVersion);
  fields::readInt32(d, "totalPages", demo.totalPages);
  readDate(d, "demoCreated", demo.demoCreated);
  readDate(d, "gmtModified", demo.gmtModified);
  return demo;
}

nlohmann::json Demo::toJSON() const {
  nlohmann::json j = nlohmann::json::object();
  for (const char* name : kTextFields) {
    if (const auto& v = textField(*this, name)) j[name] = *v;
  }
  // Zero counts as unset: demoPage 0 with totalPages 12 sends "totalPages" alone. The 32-bit
  // fields widen to 64 bits on the way in.
  auto number = [&j](const char* name, int64_t v) {
    if (v != 0) j[name] = v;
  };
  number("demoOwner", demoOwner);
  number("demoPage", demoPage);
  number("spaceId", spaceId);
  number("fileId", fileId);
  number("fileVersion", fileVersion);
  number("totalPages", totalPages);
  if (demoCreated) j["demoCreated"] = castDateText(*demoCreated);
  if (gmtModified) j["gmtModified"] = castDateText(*gmtModified);
  return j;
}

std::string Demo::JSONString() const {
  // Indent -1 gives one compact line. The replace handler puts U+FFFD in place of invalid UTF-8,
  // where the default handler would throw.
  return toJSON().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json Demo::encodeWithCoder() const {
  nlohmann::json a = nlohmann::json::object();
  for (const char* name : kTextFields) {
    if (const auto& v = textField(*this, name)) a[name] = *v;
  }
  if (demoSessions) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& s : *demoSessions) list.push_back(s.encodeWithCoder());
    a["demoSessions"] = std::move(list);
  }
  a["demoOwner"] = demoOwner;
  a["demoPage"] = demoPage;
  a["spaceId"] = spaceId;
  a["fileId"] = fileId;
  a["fileVersion"] = fileVersion;
  a["totalPages"] = totalPages;
  // Milliseconds tie the archive to an instant, whereas the date texts of toJSON() depend on the
  // local time zone and drop fractions of a second.
  if (demoCreated) a["demoCreated"] = millisFromDate(*demoCreated);
  if (gmtModified) a["gmtModified"] = millisFromDate(*gmtModified);
  return a;
}

Demo Demo::initWithCoder(const nlohmann::json& a) {
  Demo demo;
  demo.demoType.reset();
  for (const char* name : kTextFields) fields::readText(a, name, *textField(demo, name));
  if (!demo.demoType) demo.demoType = "web";
  // Stricter than the dictionary reader: a value that is not an array leaves the sessions absent,
  // not empty.
  if (a.is_object() && a.contains("demoSessions") && a["demoSessions"].is_array()) {
    demo.demoSessions.emplace();
    for (const auto& e : a["demoSessions"])
      demo.demoSessions->push_back(DemoSession::initWithCoder(e));
  }
  readNumber64(a, "demoOwner", demo.demoOwner);
  fields::readInt32(a, "demoPage", demo.demoPage);
  readNumber64(a, "spaceId", demo.spaceId);
  readNumber64(a, "fileId", demo.fileId);
  readNumber64(a, "fileVersion", demo.fileVersion);
  fields::readInt32(a, "totalPages", demo.totalPages);
  int64_t ms = 0;
  if (a.is_object() && a.contains("demoCreated") && fields::readInt64(a, "demoCreated", ms))
    demo.demoCreated = dateFromMillis(ms);
  if (a.is_object() && a.contains("gmtModified") && fields::readInt64(a, "gmtModified", ms))
    demo.gmtModified = dateFromMillis(ms);
  return demo;
}

}  // namespace vx
