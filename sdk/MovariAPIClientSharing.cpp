// Share links: list (command 7000), create (7400), close (7200), post a link
// with a message (24000), look up a link (share/getInfo), a link for chosen
// folders and files (command 2000, judged by the OpenAPI check) and saving a
// shared item into the own space (space/copyFile). Share passwords are
// secrets: never logged.
#include "foundation/records/JsonRead.h"
#include "sdk/MovariAPIClient.h"
#include "sdk/QVShareInfo.h"
#include "sdk/ShareInfo.h"

namespace vx {

namespace {

// Manages share links and copies shared items. Listing, creating, closing and posting are legacy
// commands that answer through a callback, the first two by way of finishShareList. The link
// lookup, the link for chosen items and the copy block until sendOpenAPISync has judged the reply,
// and they fill their outputs only on success. Structured arguments travel as one JSON text in the
// form field "c", written by compactJSON.
constexpr int32_t kCommandShareList = 7000;
constexpr int32_t kCommandShareClose = 7200;
constexpr int32_t kCommandShareCreate = 7400;
constexpr int32_t kCommandSharedLink = 2000;
constexpr int32_t kCommandShareToWork = 24000;

using ShareListCallback = OnceCallback<void(QVResult, std::optional<std::vector<ShareInfo>>)>;

std::string compactJSON(const nlohmann::json& j) {
  // With the replace handler, bytes that are not valid UTF-8 become the replacement character; the
  // library's default would throw from dump. The indent of -1 keeps the text on one line.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The "share" array of a list or creation reply (empty when absent or when
// the body is no JSON).
void finishShareList(QVResult code, const HttpResponse& response, ShareListCallback& callback) {
  // nullopt stands for a failed call, whereas an accepted reply without shares gives an empty
  // vector, so callers can tell the two apart.
  if (code != kQVSuccess) {
    callback(code, std::nullopt);
    return;
  }
  const nlohmann::json body = json::parse(response.body);
  callback(kQVSuccess,
           MovariBaseModel::modelArrayWithJSONByCustom<ShareInfo>(json::member(body, "share")));
}

}  // namespace

void MovariAPIClient::getAllShareInfos(int64_t targetUserID, ShareListCallback callback) {
  // The callback is moved into the lambda because the reply arrives after this method has
  // returned. The lambda is mutable since finishShareList takes the callback by non-const
  // reference.
  sendLegacyAsync(
      makeBaseRequest(kCommandShareList, targetUserID),
      [callback = std::move(callback)](QVResult code, const HttpResponse& response) mutable {
        finishShareList(code, response, callback);
      });
}

void MovariAPIClient::createNewShare(int64_t targetUserID, int64_t resourceID, bool isFolder,
                                     const std::optional<std::string>& passwordIfNeed,
                                     ShareListCallback callback) {
  // isFolder is sent as the number 1 or 0, not as a JSON boolean. Folder 42 without a password
  // becomes {"share":[{"isFolder":1,"sourceId":42}]} in field "c".
  nlohmann::json share = {{"sourceId", resourceID}, {"isFolder", isFolder ? 1 : 0}};
  // nullopt leaves the key out, but an empty string is sent as an empty password; copyFile, in
  // contrast, treats an empty one as none.
  if (passwordIfNeed) share["password"] = *passwordIfNeed;
  auto request = makeBaseRequest(kCommandShareCreate, targetUserID);
  request->setPostValue("c", compactJSON({{"share", nlohmann::json::array({std::move(share)})}}));
  sendLegacyAsync(std::move(request), [callback = std::move(callback)](
                                          QVResult code, const HttpResponse& response) mutable {
    finishShareList(code, response, callback);
  });
}

void MovariAPIClient::closeShare(int64_t targetUserID, int64_t shareID,
                                 OnceCallback<void(QVResult)> callback) {
  auto request = makeBaseRequest(kCommandShareClose, targetUserID);
  // The brace levels matter: the inner pair becomes an object and array() wraps it, so share 9
  // gives {"share":[{"id":9}]}. With one level fewer the library would build the array ["id",9] in
  // place of the object.
  request->setPostValue("c", compactJSON({{"share", nlohmann::json::array({{{"id", shareID}}})}}));
  // The reply body is ignored; closing has no result beyond the code.
  sendLegacyAsync(std::move(request),
                  [callback = std::move(callback)](QVResult code, const HttpResponse&) mutable {
                    callback(code);
                  });
}

void MovariAPIClient::shareToWork(const std::string& content, bool isPublic,
                                  const std::string& shareURL,
                                  OnceCallback<void(QVResult)> callback) {
  auto request = makeBaseRequest(kCommandShareToWork, 0);
  request->setPostValue("content", content);
  request->setPostValue("url", shareURL);
  request->setPostValue("scope", isPublic ? "public" : "private");
  sendLegacyAsync(std::move(request),
                  [callback = std::move(callback)](QVResult code, const HttpResponse&) mutable {
                    callback(code);
                  });
}

QVResult MovariAPIClient::getShareInfo(const std::string& info, QVShareInfo& shareInfo) {
  std::shared_ptr<HttpRequest> request;
  QVResult code = makeOpenAPINormalRequest(config_.openAPIBaseURL, "share/", "getInfo", request);
  if (code != kQVSuccess) return code;
  request->setPostValue("info", info);
  nlohmann::json reply;
  code = sendOpenAPISync(request, reply);
  // The caller's object is filled only from an accepted reply, so after an error it still holds
  // what it held before.
  if (code == kQVSuccess) shareInfo.setFromDictionaryByCustom(reply);
  return code;
}

QVResult MovariAPIClient::getSharedLinkFromAppSync(const std::string& appKey,
                                                   const std::vector<QVDirInfo>& chosenFolders,
                                                   const std::vector<QVFileInfo>& chosenFiles,
                                                   bool shouldGenerateCheckCode,
                                                   std::string& sharedLink,
                                                   std::string& checkCode) {
  // Starts as an explicit object so that choosing nothing sends {}; a default-constructed value
  // would be written as null.
  nlohmann::json c = nlohmann::json::object();
  // A kind with no chosen items gets no key at all. Folders 5 and 6 without files give
  // {"dirs":[{"id":5},{"id":6}]}.
  if (!chosenFolders.empty()) {
    nlohmann::json dirs = nlohmann::json::array();
    for (const auto& d : chosenFolders) dirs.push_back({{"id", d.dirID}});
    c["dirs"] = std::move(dirs);
  }
  if (!chosenFiles.empty()) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& f : chosenFiles) files.push_back({{"id", f.fileID}});
    c["files"] = std::move(files);
  }
  auto request = makeBaseRequest(kCommandSharedLink, 0);
  request->setPostValue("c", compactJSON(c));
  request->setPostValue("appKey", appKey);
  request->setPostValue("shouldGenerateCheckCode", shouldGenerateCheckCode);
  // Sent to the command endpoint, but the reply is an OpenAPI reply.
  nlohmann::json reply;
  const QVResult code = sendOpenAPISync(request, reply);
  if (code != kQVSuccess) return code;
  // Locals keep the outputs unchanged until success. They start empty, so a reply without
  // "takeKey" clears checkCode and does not leave a code from an earlier link.
  std::string link, key;
  json::readString(reply, "shareUrl", link);
  json::readString(reply, "takeKey", key);
  sharedLink = std::move(link);
  checkCode = std::move(key);
  return kQVSuccess;
}

QVResult MovariAPIClient::copyFile(const std::string& info,
                                   const std::optional<std::string>& passwordIfNeed) {
  std::shared_ptr<HttpRequest> request;
  QVResult code = makeOpenAPINormalRequest(config_.openAPIBaseURL, "space/", "copyFile", request);
  if (code != kQVSuccess) return code;
  request->setPostValue("info", info);
  // A missing and an empty password are treated alike: the field is not sent.
  if (passwordIfNeed && !passwordIfNeed->empty())
    request->setPostValue("password", *passwordIfNeed);
  // Needed only because sendOpenAPISync fills it; the caller gets nothing but the result code.
  nlohmann::json reply;
  return sendOpenAPISync(request, reply);
}

}  // namespace vx
