// File operations that leave the content alone: delete, move and rename
// (command 700 with "direct": true), dropping an abandoned version (command
// 710), look-ups by path or identifier (command 1000), thumbnails (9400) and
// search (9600).
#include "foundation/records/JsonRead.h"
#include "sdk/MovariAPIClient.h"

namespace vx {

namespace {

constexpr int32_t kCommandFileChange = 700;
constexpr int32_t kCommandDiscardVersion = 710;
constexpr int32_t kCommandFileLookUp = 1000;
constexpr int32_t kCommandThumbnail = 9400;
constexpr int32_t kCommandSearch = 9600;
constexpr int64_t kOpMove = 1;
constexpr int64_t kOpRename = 2;
constexpr int64_t kOpDelete = 4;
constexpr int64_t kLookUpByID = 1;
constexpr int64_t kLookUpByPath = 4;

std::string filesRequest(nlohmann::json element) {
  nlohmann::json c = {{"files", nlohmann::json::array({std::move(element)})}};
  return c.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Command 1000's reply into the record: state, identifier, version, size and
// digest, whatever "suc" says; a missing key gives 0 or an empty digest.
// Where the reply says where the file stands ("dirId" and "fileName", with
// "extension" when it has one), also its folder and name; without those
// keys filePID, fileName and fileExt are left as they were. A
// readable reply that lists no file means "not there". A body that is no
// JSON object (garbled, empty, cut off), or whose "files" is not a list of
// objects, is unreadable: 9000 and the record untouched, since callers read
// "not there" as "gone from the service".
QVResult fillLookedUpFile(const nlohmann::json& body, QVFileInfo& fileInfo) {
  static const nlohmann::json kNull;
  if (body.is_discarded() || !body.is_object()) return kQVServerUnavailable;
  const nlohmann::json& files = json::member(body, "files");
  if (!files.is_null() && !files.is_array()) return kQVServerUnavailable;
  const nlohmann::json& file = files.is_array() && !files.empty() ? files.front() : kNull;
  if (!file.is_null() && !file.is_object()) return kQVServerUnavailable;
  bool exists = false;
  json::readBool(file, "suc", exists);
  int64_t id = 0, version = 0, size = 0;
  std::string md5;
  json::readInt64(file, "id", id);
  json::readInt64(file, "version", version);
  json::readInt64(file, "size", size);
  json::readString(file, "md5", md5);
  fileInfo.fileSyncState = exists ? 1 : 0;
  fileInfo.fileID = id;
  fileInfo.fileVersion = version;
  fileInfo.fileSize = size;
  fileInfo.fileMD5 = md5;
  int64_t folder = 0;
  std::string name, ext;
  if (json::readInt64(file, "dirId", folder) && json::readString(file, "fileName", name)) {
    json::readString(file, "extension", ext);
    fileInfo.filePID = folder;
    fileInfo.fileName = std::move(name);
    fileInfo.fileExt = std::move(ext);
  }
  return kQVSuccess;
}

}  // namespace

void MovariAPIClient::removeFile(int64_t targetUserID, int64_t fileID, int64_t fileVersion,
                                 OnceCallback<void(QVResult)> callback) {
  auto request = makeBaseRequest(kCommandFileChange, targetUserID);
  request->setPostValue(
      "c",
      filesRequest(
          {{"id", fileID}, {"version", fileVersion}, {"operation", kOpDelete}, {"direct", true}}));
  sendLegacyAsync(std::move(request),
                  [callback = std::move(callback)](QVResult code, const HttpResponse&) mutable {
                    callback(code);
                  });
}

void MovariAPIClient::moveFile(int64_t targetUserID, int64_t fileID, int64_t fileVersion,
                               int64_t newPid, OnceCallback<void(QVResult)> callback) {
  nlohmann::json element = {
      {"id", fileID}, {"version", fileVersion}, {"operation", kOpMove}, {"direct", true}};
  if (newPid != 0) element["dirId"] = newPid;
  auto request = makeBaseRequest(kCommandFileChange, targetUserID);
  request->setPostValue("c", filesRequest(std::move(element)));
  sendLegacyAsync(std::move(request),
                  [callback = std::move(callback)](QVResult code, const HttpResponse&) mutable {
                    callback(code);
                  });
}

void MovariAPIClient::renameFile(int64_t targetUserID, int64_t fileID, int64_t fileVersion,
                                 const std::string& newFileName, const std::string& newFileExt,
                                 OnceCallback<void(QVResult)> callback) {
  auto request = makeBaseRequest(kCommandFileChange, targetUserID);
  request->setPostValue("c", filesRequest({{"id", fileID},
                                           {"version", fileVersion},
                                           {"fileName", newFileName},
                                           {"extension", newFileExt},
                                           {"operation", kOpRename},
                                           {"direct", true}}));
  sendLegacyAsync(std::move(request),
                  [callback = std::move(callback)](QVResult code, const HttpResponse&) mutable {
                    callback(code);
                  });
}

QVResult MovariAPIClient::discardUnfinishedFileSync(int64_t targetUserID, int64_t fileID,
                                                    int64_t fileVersion) {
  auto request = makeBaseRequest(kCommandDiscardVersion, targetUserID);
  // The request travels as a file part named "c", like the pre-add's.
  request->addData("c", filesRequest({{"id", fileID}, {"updateVersion", fileVersion}}), "file",
                   "application/octet-stream");
  HttpResponse response;
  return sendLegacySync(request, response);
}

QVResult MovariAPIClient::getFileInfoByAbsPathSync(int64_t targetUserID,
                                                   const std::string& absPathOfSvr,
                                                   QVFileInfo& fileInfo) {
  auto request = makeBaseRequest(kCommandFileLookUp, targetUserID);
  request->setPostValue("c",
                        filesRequest({{"fileName", absPathOfSvr}, {"operation", kLookUpByPath}}));
  HttpResponse response;
  const QVResult code = sendLegacySync(request, response);
  if (code != kQVSuccess) return code;
  return fillLookedUpFile(json::parse(response.body), fileInfo);
}

QVResult MovariAPIClient::getFileInfoByIDSync(int64_t targetUserID, int64_t fileID,
                                              QVFileInfo& fileInfo) {
  auto request = makeBaseRequest(kCommandFileLookUp, targetUserID);
  request->setPostValue("c", filesRequest({{"id", fileID}, {"operation", kLookUpByID}}));
  HttpResponse response;
  const QVResult code = sendLegacySync(request, response);
  if (code != kQVSuccess) return code;
  return fillLookedUpFile(json::parse(response.body), fileInfo);
}

void MovariAPIClient::getFileThumbnail(
    int64_t targetUserID, int64_t fileID, int64_t fileVersion, bool showBig,
    OnceCallback<void(QVResult, std::optional<std::string>)> callback) {
  auto request = makeBaseRequest(kCommandThumbnail, targetUserID);
  request->setPostValue("c", filesRequest({{"id", fileID}, {"version", fileVersion}}));
  request->setPostValue("fileId", fileID);
  if (showBig) request->setPostValue("showBig", "y");
  // The thumbnail is an image: ask for it as it is, not compressed again.
  request->setHeader("Accept-Encoding", "identity");
  auto shared = std::make_shared<OnceCallback<void(QVResult, std::optional<std::string>)>>(
      std::move(callback));
  performAsync(
      std::move(request),
      [this, shared](const HttpResponse& response) {
        // The body goes to the caller with whatever code the reply carries.
        (*shared)(parseResponse(response), response.body);
      },
      [shared](QVResult code) { (*shared)(code, std::nullopt); });
}

void MovariAPIClient::getSearchDirsAndFiles(int64_t targetUserID, int64_t dirID,
                                            const std::string& condition,
                                            MetaListingCallback callback) {
  auto request = makeBaseRequest(kCommandSearch, targetUserID);
  request->setPostValue("c", nlohmann::json({{"dirs", nlohmann::json::array({{{"id", dirID}}})}})
                                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  request->setPostValue("name", condition);
  sendLegacyAsync(std::move(request), [callback = std::move(callback)](
                                          QVResult code, const HttpResponse& response) mutable {
    if (code != kQVSuccess) {
      callback(code, std::nullopt, std::nullopt);
      return;
    }
    const nlohmann::json body = json::parse(response.body);
    callback(
        kQVSuccess,
        MovariBaseModel::modelArrayWithJSONByCustom<DirMetaInfo>(json::member(body, "dirs")),
        MovariBaseModel::modelArrayWithJSONByCustom<FileMetaInfo>(json::member(body, "files")));
  });
}

}  // namespace vx
