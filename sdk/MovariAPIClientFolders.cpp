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

// The first element of the reply's "dirs", or null.
const nlohmann::json& firstFolder(const nlohmann::json& body) {
  static const nlohmann::json kNull;
  const nlohmann::json& dirs = json::member(body, "dirs");
  if (!dirs.is_array() || dirs.empty()) return kNull;
  return dirs.front();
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
    // A success without a folder element names no identifier: 0 then.
    if (folders.empty()) VXLogError("folder created without an identifier in the reply");
    callback(kQVSuccess, folders.empty() ? kQVInvalidID : folders.front().dirID);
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
  // No folder element (or an empty list) reads as "not there".
  const nlohmann::json body = json::parse(response.body);
  const nlohmann::json& folder = firstFolder(body);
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
