// Folder operations: command 10 with one folder element whose "operation"
// names the change (1 create, 2 move, 3 rename, 4 delete, 5 look up by path).
#include "foundation/base/Log.h"
#include "foundation/records/JsonRead.h"
#include "sdk/MovariAPIClient.h"

namespace vx {

namespace {

constexpr int32_t kCommandFolder = 10;
constexpr int64_t kOpCreate = 1;
constexpr int64_t kOpMove = 2;
constexpr int64_t kOpRename = 3;
constexpr int64_t kOpDelete = 4;
constexpr int64_t kOpLookUp = 5;

std::string folderRequest(nlohmann::json element) {
  nlohmann::json c = {{"dirs", nlohmann::json::array({std::move(element)})}};
  return c.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The first element of the reply's "dirs" into `folder` (null when the list
// is absent or empty). False when the reply is unreadable: no JSON object, or
// a "dirs" that is not a list of objects.
bool firstFolder(const nlohmann::json& body, const nlohmann::json*& folder) {
  static const nlohmann::json kNull;
  folder = &kNull;
  if (body.is_discarded() || !body.is_object()) return false;
  const nlohmann::json& dirs = json::member(body, "dirs");
  if (dirs.is_null()) return true;
  if (!dirs.is_array()) return false;
  if (dirs.empty()) return true;
  if (!dirs.front().is_object()) return false;
  folder = &dirs.front();
  return true;
}

}  // namespace

void MovariAPIClient::addDir(int64_t targetUserID, int64_t pid, const std::string& dirName,
                             OnceCallback<void(QVResult, int64_t)> callback) {
  nlohmann::json element = {{"name", dirName}, {"operation", kOpCreate}};
  if (pid != 0) element["pid"] = pid;
  auto request = makeBaseRequest(kCommandFolder, targetUserID);
  request->setPostValue("c", folderRequest(std::move(element)));
  sendLegacyAsync(std::move(request), [callback = std::move(callback)](
                                          QVResult code, const HttpResponse& response) mutable {
    if (code != kQVSuccess) {
      callback(code, kQVInvalidID);
      return;
    }
    const nlohmann::json body = json::parse(response.body);
    const auto folders =
        MovariBaseModel::modelArrayWithJSONByCustom<DirMetaInfo>(json::member(body, "dirs"));
    // A reply that names no folder is no success: identifier 0 marks rows the
    // service does not know, and a negative one a row not yet sent.
    const int64_t id = folders.empty() ? kQVInvalidID : folders.front().dirID;
    if (id <= 0) {
      VXLogError("folder creation reply names no folder");
      callback(kQVServerUnavailable, kQVInvalidID);
      return;
    }
    callback(kQVSuccess, id);
  });
}

void MovariAPIClient::removeDir(int64_t targetUserID, int64_t localVersion, int64_t dirID,
                                OnceCallback<void(QVResult)> callback) {
  auto request = makeBaseRequest(kCommandFolder, targetUserID);
  request->setHeader("ts", std::to_string(localVersion));
  request->setPostValue("c", folderRequest({{"id", dirID}, {"operation", kOpDelete}}));
  sendLegacyAsync(std::move(request),
                  [callback = std::move(callback)](QVResult code, const HttpResponse&) mutable {
                    callback(code);
                  });
}

void MovariAPIClient::moveDir(int64_t targetUserID, int64_t dirID, int64_t newPid,
                              OnceCallback<void(QVResult)> callback) {
  nlohmann::json element = {{"id", dirID}, {"operation", kOpMove}};
  if (newPid != 0) element["pid"] = newPid;
  auto request = makeBaseRequest(kCommandFolder, targetUserID);
  request->setPostValue("c", folderRequest(std::move(element)));
  sendLegacyAsync(std::move(request),
                  [callback = std::move(callback)](QVResult code, const HttpResponse&) mutable {
                    callback(code);
                  });
}

void MovariAPIClient::renameDir(int64_t targetUserID, int64_t dirID, const std::string& dirName,
                                OnceCallback<void(QVResult)> callback) {
  auto request = makeBaseRequest(kCommandFolder, targetUserID);
  request->setPostValue(
      "c", folderRequest({{"id", dirID}, {"name", dirName}, {"operation", kOpRename}}));
  sendLegacyAsync(std::move(request),
                  [callback = std::move(callback)](QVResult code, const HttpResponse&) mutable {
                    callback(code);
                  });
}

QVResult MovariAPIClient::getDirInfoByAbsPathSync(int64_t targetUserID,
                                                  const std::string& absPathOfSvr,
                                                  QVDirInfo& dirInfo) {
  auto request = makeBaseRequest(kCommandFolder, targetUserID);
  request->setPostValue("c", folderRequest({{"name", absPathOfSvr}, {"operation", kOpLookUp}}));
  HttpResponse response;
  const QVResult code = sendLegacySync(request, response);
  if (code != kQVSuccess) return code;
  // A readable reply without a folder element reads as "not there"; an
  // unreadable one (garbled, empty, cut off) is a failure that leaves the
  // record alone, since callers read "not there" as "gone from the service".
  const nlohmann::json body = json::parse(response.body);
  const nlohmann::json* found = nullptr;
  if (!firstFolder(body, found)) {
    VXLogError("folder look-up reply unreadable");
    return kQVServerUnavailable;
  }
  const nlohmann::json& folder = *found;
  bool exists = false;
  json::readBool(folder, "suc", exists);
  int64_t id = kQVInvalidID;
  json::readInt64(folder, "id", id);
  dirInfo.dirSyncState = exists ? 1 : 0;
  dirInfo.dirID = id;
  return kQVSuccess;
}

void MovariAPIClient::addDirs(int64_t /*targetUserID*/, const std::vector<QVDirInfo>& /*dirsInfo*/,
                              OnceCallback<void(QVResult)> /*callback*/) {
  // Deliberately empty: see the header. The callback is destroyed unrun.
}

}  // namespace vx
