/*
 * Translates between wire data and the file store's types. Inbound, requestObject finds the JSON
 * of a legacy call, the small readers take members out of it, and chunkList uses those readers to
 * check a whole announcement. Outbound, a store status becomes an error number in one of two reply
 * styles, and records become JSON objects. No state is kept between calls, and malformed request
 * data comes back as null, an empty optional or a default.
 */
#include "localservice/FileWire.h"

#include <time.h>

#include <cctype>
#include <cstdlib>

#include "localservice/TextUtil.h"

namespace movari::local::wire {

// Several statuses share one number: a missing item, a bad parent and a conflict all become
// kLegacyNotFound, so a legacy client cannot tell them apart.
int64_t legacyError(FsStatus status) {
  switch (status) {
    case FsStatus::OK:
      return 0;
    case FsStatus::NotFound:
    case FsStatus::BadParent:
    case FsStatus::Conflict:
      return kLegacyNotFound;
    case FsStatus::NameTaken:
      return kLegacyNameTaken;
    case FsStatus::OutOfQuota:
      return kLegacyOutOfQuota;
    case FsStatus::BadName:
    case FsStatus::BadRequest:
    case FsStatus::NoAccess:
    case FsStatus::Incomplete:
    case FsStatus::Failed:
      return kLegacyBadRequest;
  }
  return kLegacyBadRequest;
}

// Finer than legacyError: a bad parent has its own code, a conflict counts as an invalid
// parameter, and Failed is a system error, not a bad request.
int openAPIError(FsStatus status) {
  switch (status) {
    case FsStatus::OK:
      return kCodeOK;
    case FsStatus::NotFound:
      return kCodeSourceNotFound;
    case FsStatus::BadParent:
      return kCodeInvalidDirID;
    case FsStatus::NameTaken:
      return kCodeAlreadyExists;
    case FsStatus::OutOfQuota:
      return kCodeOutOfSpace;
    case FsStatus::NoAccess:
      return kCodeNoPrivilege;
    case FsStatus::BadName:
    case FsStatus::BadRequest:
    case FsStatus::Conflict:
    case FsStatus::Incomplete:
      return kCodeInvalidParam;
    case FsStatus::Failed:
      return kCodeSystemError;
  }
  return kCodeSystemError;
}

LegacyResult legacyResult(FsStatus status) {
  return status == FsStatus::OK ? LegacyResult::ok() : LegacyResult::fail(legacyError(status));
}

OpenAPIResult openAPIResult(FsStatus status) {
  if (status == FsStatus::OK) return OpenAPIResult::ok();
  return OpenAPIResult::fail(openAPIError(status), "refused");
}

nlohmann::json requestObject(const LegacyCall& call) {
  if (!call.body.is_null()) return call.body;
  for (const auto& part : call.request.parts) {
    if (part.name == "c") {
      // The false argument turns parse exceptions off. Broken text then gives a discarded value,
      // which becomes null so that callers have one kind of absence to test for.
      auto j = nlohmann::json::parse(part.content, nullptr, false);
      return j.is_discarded() ? nlohmann::json() : j;
    }
  }
  return nullptr;
}

nlohmann::json firstOf(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array() || it->empty()) return nullptr;
  return (*it)[0];
}

std::optional<int64_t> intOf(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_unsigned()) return static_cast<int64_t>(it->get<uint64_t>());
  if (it->is_number_float()) return static_cast<int64_t>(it->get<double>());
  if (it->is_string()) {
    const std::string& s = it->get_ref<const std::string&>();
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    // strtoll stops at the first character that does not fit: "12abc" gives 12, while "abc" leaves
    // end at the start and counts as no number.
    if (end == s.c_str()) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  return std::nullopt;
}

int64_t intOr(const nlohmann::json& object, const char* key, int64_t fallback) {
  return intOf(object, key).value_or(fallback);
}

// No conversion here, unlike intOf: the number 5 under the key gives nothing, not "5".
std::optional<std::string> textOf(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool flagOf(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  if (it == object.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  return false;
}

std::optional<std::vector<int64_t>> idList(const std::string& text) {
  std::vector<int64_t> out;
  // An empty text is a valid list of nothing, distinct from the empty optional for a malformed
  // one.
  if (text.empty()) return out;
  size_t start = 0;
  // With <= a trailing comma still yields a last, empty piece: for "5," start becomes 2, equal to
  // the size, and parseInt64 gets "". After the last piece start is size + 1, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    auto v = parseInt64(text.substr(start, end - start));
    if (!v) return std::nullopt;
    out.push_back(*v);
    start = end + 1;
  }
  return out;
}

int64_t spaceOf(const LegacyCall& call) {
  // With neither a target nor a caller the result is 0.
  return call.targetID != 0 ? call.targetID : (call.caller ? call.caller->id : 0);
}

std::string timeText(int64_t ms) {
  // The fraction is dropped: 1999 ms counts as second 1.
  const time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm t {};
  localtime_r(&seconds, &t);
  char buffer[32];
  strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &t);
  return buffer;
}

nlohmann::json folderJSON(const FolderRecord& f) {
  return {{"id", f.id},
          {"pid", f.parentID},
          {"name", f.name},
          {"createTime", timeText(f.createdMs)},
          {"modifyTime", timeText(f.modifiedMs)}};
}

nlohmann::json fileJSON(const FileRecord& f) {
  nlohmann::json j = {{"id", f.id},
                      {"dirId", f.parentID},
                      {"fileName", f.name},
                      {"md5", f.md5},
                      {"version", f.version},
                      {"size", f.size},
                      {"fileAttribute", f.attribute},
                      {"createTime", timeText(f.createdMs)},
                      {"modifyTime", timeText(f.modifiedMs)}};
  // A file without an extension has no "extension" at all; an empty text
  // would mean a name ending in a dot.
  if (!f.extension.empty()) j["extension"] = f.extension;
  return j;
}

// k must be below chunks.size(), as it indexes unchecked. The links are record identifiers, with
// -1 at either end: for identifiers 7, 8, 9 the middle chunk has pre 7 and next 9, and a single
// chunk has -1 in both.
nlohmann::json announcedChunkJSON(const std::vector<ChunkRecord>& chunks, size_t k) {
  const ChunkRecord& c = chunks[k];
  return {{"id", c.id},
          {"md5", c.md5},
          {"checkSum", c.checksum},
          {"size", c.size},
          {"needUpload", c.blob.empty()},
          {"operation", 1},
          {"pre", k == 0 ? int64_t{-1} : chunks[k - 1].id},
          {"generPre", false},
          {"next", k + 1 == chunks.size() ? int64_t{-1} : chunks[k + 1].id},
          {"generNext", false}};
}

std::optional<std::vector<ChunkAnnouncement>> chunkList(const nlohmann::json& fileObject) {
  std::vector<ChunkAnnouncement> out;
  // No "chunks" member means an empty list; a member that is not an array is malformed.
  if (!fileObject.is_object() || !fileObject.contains("chunks")) return out;
  const auto& list = fileObject["chunks"];
  if (!list.is_array()) return std::nullopt;
  for (const auto& c : list) {
    if (!c.is_object()) return std::nullopt;
    ChunkAnnouncement a;
    const auto size = intOf(c, "size");
    const auto md5 = textOf(c, "md5");
    const auto checksum = intOf(c, "checkSum");
    const auto pre = intOf(c, "pre");
    const auto next = intOf(c, "next");
    if (!size || !md5 || !checksum || !pre || !next) return std::nullopt;
    // Must come before the cast below, which would cut a larger number to its low 32 bits.
    if (*checksum < 0 || *checksum > 0xFFFFFFFFLL) return std::nullopt;
    a.size = *size;
    a.md5 = *md5;
    a.checksum = static_cast<uint32_t>(*checksum);
    a.pre = *pre;
    a.next = *next;
    // A chunk the service gave out carries "id"; a new one its temporary
    // identifier as "index" (and no "id").
    if (auto id = intOf(c, "id")) {
      a.known = true;
      a.id = *id;
    } else if (auto index = intOf(c, "index")) {
      a.index = *index;
    } else {
      return std::nullopt;
    }
    out.push_back(std::move(a));
  }
  return out;
}

// name is written before the extension is cut out of full, so name must not be the same string as
// full.
void splitName(const std::string& full, std::string& name, std::string& extension) {
  const size_t dot = full.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == full.size()) {
    name = full;
    extension.clear();
    return;
  }
  name = full.substr(0, dot);
  extension = full.substr(dot + 1);
}

std::optional<std::string> percentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits are checked before stoi runs, since stoi would accept a sign or a single digit
    // and throw on other text. "%4" has i + 2 equal to its size and is refused; "%41" passes and
    // gives "A".
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      return std::nullopt;
    }
    out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

}  // namespace movari::local::wire
