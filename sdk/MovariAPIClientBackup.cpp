// Backup sources and snapshots (OpenAPI scope "backup/").
#include <ctime>

#include "foundation/base/Log.h"
#include "foundation/records/JsonRead.h"
#include "foundation/records/QVDirInfo.h"
#include "foundation/records/QVFileInfo.h"
#include "foundation/records/RecordJson.h"
#include "sdk/MovariAPIClient.h"
#include "sdk/QVBackupSnapshot.h"
#include "sdk/QVBackupSource.h"
#include "sdk/RecordFields.h"

namespace vx {

namespace {

// Manages backup sources and their snapshots and maps a snapshot's entries to paths in a local
// restore folder. Requests go through backupCall, which posts text fields under "backup/" and
// fills a JSON reply that the methods copy into records with text, number and secondsOf. A
// source's spaceID links the calls: creating or listing yields it, and later calls post it as
// "backupId". Likewise listSnapshots yields the snapshotID that listFolders needs. The helpers at
// the top decode escapes and take paths apart; hexValue gives -1 for a character that is no hex
// digit.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isValidUTF8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length: 0xC3 shifted right by 5 is 6, so two
    // bytes. A stray continuation byte such as 0x80 fits no pattern and gets 0.
    size_t len = c < 0x80           ? 1
                 : (c >> 5) == 0x6  ? 2
                 : (c >> 4) == 0xE  ? 3
                 : (c >> 3) == 0x1E ? 4
                                    : 0;
    // A sequence cut off by the end of the text fails here, which also keeps the loop below from
    // reading past the string.
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    }
    i += len;
  }
  return true;
}

// The text with its %XX escapes replaced (UTF-8). A text with a malformed
// escape, or whose decoded bytes are no UTF-8, is kept as it came.
std::string replacingPercentEscapes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Two more characters must follow the percent sign: in "50%" i is 2 and 4 >= 3, so the
    // original text is returned, dropping what was decoded so far.
    if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) {
      return text;
    }
    // "%C3" gives 12 * 16 + 3 = 195. Multi-byte characters are put together byte by byte, which is
    // why validity can be judged only once the whole text is decoded.
    out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
    i += 2;
  }
  return isValidUTF8(out) ? out : text;
}

// "/home/Docs/" gives "Docs" and a text without a slash comes back whole. The loop leaves at least
// one character, so "/" stays "/" instead of becoming empty.
std::string lastPathComponent(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto slash = path.rfind('/');
  return (slash == std::string::npos || path.size() == 1) ? path : path.substr(slash + 1);
}

// The path without trailing slashes and without its last component's
// extension ("/Restore/Docs.bak" -> "/Restore/Docs").
std::string deletingPathExtension(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // The dot must lie past the first character of the last component. In "/a.b/c" it belongs to a
  // folder, and in "/a/.bak" it starts the name, so neither path is changed.
  if (dot != std::string::npos && dot > nameStart) path.erase(dot);
  return path;
}

// A snapshot entry's path is joined to the restore folder as it comes, so it
// must stay below it: it starts with "/" and has no empty, "." or ".."
// component and no NUL.
bool isSafeSnapshotPath(const std::string& fullName) {
  if (fullName.size() < 2 || fullName[0] != '/') return false;
  if (fullName.find('\0') != std::string::npos) return false;
  size_t start = 1;
  // The bound is <= so that a trailing slash yields one last, empty part: "/a/" gives "a" and then
  // "", which passes as the last one. In "/a//b" the empty part is not last and the path is
  // refused.
  while (start <= fullName.size()) {
    size_t end = fullName.find('/', start);
    if (end == std::string::npos) end = fullName.size();
    const std::string part = fullName.substr(start, end - start);
    const bool last = end == fullName.size();
    if ((part.empty() && !last) || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

const nlohmann::json& memberOf(const nlohmann::json& object, const char* key) {
  return json::member(object, key);
}

// Whether the read worked is not passed on, so callers cannot tell a member that was not read from
// one that really is empty. The same holds for number and its 0.
std::string text(const nlohmann::json& object, const char* key) {
  std::string out;
  fields::readText(object, key, out);
  return out;
}

int64_t number(const nlohmann::json& object, const char* key) {
  int64_t out = 0;
  fields::readInt64(object, key, out);
  return out;
}

// A point in time of the info reply as whole seconds since 1970: a number of
// milliseconds, or a date text "yyyy-MM-dd HH:mm:ss" (local time).
int64_t secondsOf(const nlohmann::json& object, const char* key) {
  const nlohmann::json& v = json::member(object, key);
  if (v.is_number()) return number(object, key) / 1000;
  if (v.is_string()) {
    std::tm tm{};
    const std::string s = v.get<std::string>();
    const char* end = ::strptime(s.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
    // strptime returns null on a mismatch and otherwise points behind what it read; requiring the
    // end of the text rejects a date with anything after it.
    if (end && *end == '\0') {
      // -1 lets mktime find out whether daylight saving time applies. The zero from the
      // initializer would claim standard time and put summer dates off by the clock change.
      tm.tm_isdst = -1;
      return static_cast<int64_t>(std::mktime(&tm));
    }
    // A text that is no complete date is taken as a count of milliseconds, like the numeric form
    // above.
    return records::leadingInt64(s) / 1000;
  }
  return 0;
}

}  // namespace

namespace {

// On a failure to build the request, reply stays as the caller passed it. Values are posted as
// text, so callers convert numbers first.
QVResult backupCall(const MovariAPIClient& client, const std::string& path,
                    const std::vector<std::pair<std::string, std::string>>& fields,
                    nlohmann::json& reply) {
  std::shared_ptr<HttpRequest> request;
  QVResult code =
      client.makeOpenAPINormalRequest(client.config().openAPIBaseURL, "backup/", path, request);
  if (code != kQVSuccess) return code;
  for (const auto& [name, value] : fields) request->setPostValue(name, value);
  return client.sendOpenAPISync(request, reply);
}

// Negative values wrap to their unsigned form: -1 is posted as "4294967295", while 0 and above are
// unchanged.
std::string unsignedText(int32_t v) { return std::to_string(static_cast<uint32_t>(v)); }

}  // namespace

QVResult MovariAPIClient::createBackupSource(QVBackupSource& source) {
  nlohmann::json reply;
  QVResult code = backupCall(*this, "create",
                             {{"name", source.backupName},
                              {"path", source.sourcePath},
                              {"cycle", "0"},
                              {"mode", unsignedText(source.backupMode)}},
                             reply);
  if (code != kQVSuccess) return code;
  // The identifiers come from the service, so source can be used for the other calls only after
  // this succeeded. On failure it is left unchanged.
  source.spaceID = number(reply, "spaceId");
  source.userID = number(reply, "userId");
  source.diskSerialNumber = text(memberOf(reply, "deviceInfo"), "diskSerialNum");
  return kQVSuccess;
}

// Posts name, path, mode and status together, so source should be filled completely;
// updateBackupSourceStatus is the call that sends the status alone.
QVResult MovariAPIClient::updateBackupSource(const QVBackupSource& source) {
  nlohmann::json reply;
  return backupCall(*this, "modify",
                    {{"backupId", std::to_string(source.spaceID)},
                     {"name", source.backupName},
                     {"path", source.sourcePath},
                     {"cycle", "0"},
                     {"mode", unsignedText(source.backupMode)},
                     {"status", unsignedText(source.remoteStatus)}},
                    reply);
}

QVResult MovariAPIClient::deleteBackupSource(const QVBackupSource& source) {
  nlohmann::json reply;
  return backupCall(*this, "delete", {{"backupId", std::to_string(source.spaceID)}}, reply);
}

QVResult MovariAPIClient::listBackupSources(std::vector<QVBackupSource>& sources) {
  // Cleared before the request, so a failed call leaves an empty list and not the earlier one. A
  // reply without an "objects" array counts as success with no sources.
  sources.clear();
  nlohmann::json reply;
  QVResult code = backupCall(*this, "list", {}, reply);
  if (code != kQVSuccess) return code;
  const nlohmann::json& objects = memberOf(reply, "objects");
  if (!objects.is_array()) return kQVSuccess;
  for (const auto& o : objects) {
    QVBackupSource s;
    s.backupMode = static_cast<int32_t>(number(o, "backupMode"));
    s.setBackupRemoteStatus(static_cast<int32_t>(number(o, "backupStatus")));
    const nlohmann::json& device = memberOf(o, "deviceInfo");
    // Device and path texts may arrive percent-encoded; a text that does not decode cleanly is
    // stored as received.
    s.computerName = replacingPercentEscapes(text(device, "computerName"));
    s.diskSerialNumber = replacingPercentEscapes(text(device, "diskSerialNum"));
    s.backupName = replacingPercentEscapes(text(o, "name"));
    s.sourcePath = replacingPercentEscapes(text(o, "path"));
    s.spaceID = number(o, "spaceId");
    s.userID = number(o, "userId");
    sources.push_back(std::move(s));
  }
  return kQVSuccess;
}

// source is both input and output: its spaceID selects the record, and on success the reply
// overwrites its fields, spaceID included. A failed code leaves it untouched.
QVResult MovariAPIClient::getBackupSourceInfo(QVBackupSource& source) {
  nlohmann::json reply;
  QVResult code = backupCall(*this, "info", {{"backupId", std::to_string(source.spaceID)}}, reply);
  if (code != kQVSuccess) return code;
  const nlohmann::json& info = memberOf(reply, "synBackupInfo");
  const nlohmann::json& device = memberOf(info, "deviceInfo");
  source.sourcePath = text(info, "path");
  source.backupName = text(info, "name");
  source.diskSerialNumber = text(device, "diskSerialNum");
  source.computerName = text(device, "computerName");
  source.diskSpace = number(memberOf(reply, "spaceInfo"), "size");
  source.userID = number(info, "userId");
  source.spaceID = number(info, "spaceId");
  source.setBackupRemoteStatus(static_cast<int32_t>(number(info, "backupStatus")));
  source.backupMode = static_cast<int32_t>(number(info, "backupMode"));
  // Both times lie at the top of the reply, beside "synBackupInfo" and not inside it, and are
  // stored in whole seconds.
  source.firstBackupTime = secondsOf(reply, "firstBackupTime");
  source.lastBackupTime = secondsOf(reply, "newBackupTime");
  return kQVSuccess;
}

QVResult MovariAPIClient::createSnapshotForBackupSource(const QVBackupSource& source) {
  nlohmann::json reply;
  return backupCall(*this, "createSnapshot", {{"backupId", std::to_string(source.spaceID)}}, reply);
}

QVResult MovariAPIClient::updateBackupSourceStatus(const QVBackupSource& source) {
  nlohmann::json reply;
  return backupCall(
      *this, "setStatus",
      {{"backupId", std::to_string(source.spaceID)}, {"status", unsignedText(source.remoteStatus)}},
      reply);
}

QVResult MovariAPIClient::listSnapshots(std::vector<QVBackupSnapshot>& snapshots,
                                        const QVBackupSource& source) {
  snapshots.clear();
  nlohmann::json reply;
  QVResult code =
      backupCall(*this, "listSnapshot", {{"backupId", std::to_string(source.spaceID)}}, reply);
  if (code != kQVSuccess) return code;
  const nlohmann::json& objects = memberOf(reply, "objects");
  if (!objects.is_array()) return kQVSuccess;
  // Taken once from the source's path and copied into each snapshot, since the entries read below
  // do not supply it. A source path of "/home/Docs" gives "Docs".
  const std::string rootDir = lastPathComponent(source.sourcePath);
  for (const auto& o : objects) {
    QVBackupSnapshot s;
    s.snapshotID = number(o, "snapshotId");
    s.backupSize = number(o, "size");
    s.userID = number(o, "userId");
    s.fileCount = number(o, "fileCount");
    s.backupTime = number(o, "backupTime");
    s.dirCount = number(o, "dirCount");
    s.spaceID = number(o, "backupId");
    s.summary = text(o, "summary");
    s.rootDir = rootDir;
    snapshots.push_back(std::move(s));
  }
  return kQVSuccess;
}

QVResult MovariAPIClient::listFolders(std::vector<QVDirInfo>& folders,
                                      std::vector<QVFileInfo>& files,
                                      const QVBackupSnapshot& snapshot,
                                      const std::string& destPath) {
  folders.clear();
  files.clear();
  nlohmann::json reply;
  QVResult code = backupCall(*this, "listSnapshotResources",
                             {{"snapshotId", std::to_string(snapshot.snapshotID)}}, reply);
  if (code != kQVSuccess) return code;
  const nlohmann::json& objects = memberOf(reply, "objects");
  if (!objects.is_array()) return kQVSuccess;
  // Entries are placed under the destination without its extension: with "/Restore/Docs.bak" and
  // the entry "/a/b.txt" the local path becomes "/Restore/Docs/a/b.txt".
  const std::string base = deletingPathExtension(destPath);
  for (const auto& o : objects) {
    const std::string fullName = text(o, "fullName");
    if (!isSafeSnapshotPath(fullName)) {
      // Joined as it came, such a name would point outside the restore folder.
      VXLogError("snapshot entry %lld skipped: its path leaves the restore folder",
                 number(o, "id"));
      continue;
    }
    // No separator is added because the check above has made sure that fullName starts with "/".
    const std::string localPath = base + fullName;
    // Only type 1 is a folder; any other value, a type that reads as 0 included, is listed as a
    // file. Each list keeps the order of the reply.
    if (number(o, "type") == 1) {
      QVDirInfo d;
      d.dirName = text(o, "name");
      d.dirID = number(o, "id");
      d.dirAbsPath = localPath;
      folders.push_back(std::move(d));
    } else {
      QVFileInfo f;
      f.fileName = text(o, "name");
      f.fileID = number(o, "id");
      f.fileVersion = number(o, "version");
      f.fileSize = number(o, "size");
      f.fileAbsPath = localPath;
      files.push_back(std::move(f));
    }
  }
  return kQVSuccess;
}

}  // namespace vx
