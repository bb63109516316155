// People and contact calls: user pictures, the people search (22000),
// relation lists and the network-drive admission test (28000).
#include "foundation/base/Log.h"
#include "foundation/base/StringFormat.h"
#include "foundation/records/JsonRead.h"
#include "sdk/FileDownload.h"
#include "sdk/MovariAPIClient.h"
#include "sdk/QVContact.h"
#include "sdk/QVRelationUserInfo.h"
#include "sdk/RecordFields.h"

namespace vx {

namespace {

// Asks the service about people and their relations. The picture and the search run asynchronously
// and judge the reply in their completion lambdas, which capture the client, so it must outlive
// those requests. The relation methods block: they all end in relationCall, mostly by way of
// memberCall, which passes on only the result code. The network-drive check is a blocking legacy
// command whose yes or no is turned into a QVResult.
constexpr int32_t kCmdSearchPeople = 22000;
constexpr int32_t kCmdSMBAdmission = 28000;
constexpr int32_t kOwnPictureSize = 60;
// kUserThumbnailURL's path and query on the API root.
constexpr const char* kUserThumbnailPath = "getPhoto?userId=%lld&zoomSize=%d";

}  // namespace

// The size is cut, not rounded: user 42 at 59.9 yields getPhoto?userId=42&zoomSize=59. Nothing is
// put between root and path, so apiRootURL must end with its own separator.
std::string MovariAPIClient::getUserThumbnailURLString(int64_t userID, double size) const {
  return config_.apiRootURL +
         stringWithFormat(kUserThumbnailPath, userID, static_cast<int32_t>(size));
}

void MovariAPIClient::getOwnHeaderPic(const std::string& destinationPath) {
  auto request =
      std::make_shared<HttpRequest>(getUserThumbnailURLString(userID(), kOwnPictureSize));
  request->setRequestMethod("GET");
  setupRequest(*request);
  auto download = std::make_shared<FileDownload>(destinationPath);
  // Nothing has been sent at this point, so a failed attach ends the call without a request.
  if (!download->attach(*request)) return;
  // Both lambdas share ownership of the download, which keeps it alive until the request ends in
  // either a commit or a discard.
  performAsync(
      std::move(request),
      [this, download](const HttpResponse& response) {
        // The check also passes an error header's line to the error callback.
        // Only an accepted reply replaces the picture.
        if (parseResponse(response) == kQVSuccess) {
          download->commit();
        } else {
          download->discard();
        }
      },
      [download](QVResult) { download->discard(); });
}

std::shared_ptr<HttpRequest> MovariAPIClient::searchPeople(
    const std::string& keyword, uint64_t pageIndex, uint64_t pageSize,
    OnceCallback<void(QVResult, std::optional<std::vector<QVContact>>)> callback) {
  auto request = makeBaseRequest(kCmdSearchPeople, 0);
  // An empty keyword is left out of the form instead of being sent as an empty value.
  if (!keyword.empty()) request->setPostValue("keyword", keyword);
  request->setPostValue("offset", static_cast<int64_t>(pageIndex));
  request->setPostValue("size", static_cast<int64_t>(pageSize));
  // Success and failure lambdas both need the one callback, so it is moved behind a shared_ptr
  // that each of them copies.
  auto shared = std::make_shared<decltype(callback)>(std::move(callback));
  // The success lambda holds a plain pointer and no share, so it relies on the request still being
  // alive while the reply is handled.
  HttpRequest* raw = request.get();
  performAsync(
      request,
      [this, shared, raw](const HttpResponse& response) {
        nlohmann::json reply;
        QVResult code = generallyParseRequest(*raw, response, reply);
        if (code != kQVSuccess) {
          (*shared)(code, std::nullopt);
          return;
        }
        (*shared)(kQVSuccess, MovariBaseModel::modelArrayWithJSONByCustom<QVContact>(
                                  json::member(reply, "result")));
      },
      // No reply, a cancel included: a network failure to the caller.
      [shared](QVResult) { (*shared)(kQVNetworkFailure, std::nullopt); });
  // performAsync was given a copy of the pointer, not a moved one, so the caller can still get the
  // running request here.
  return request;
}

namespace {

// One relation call: relation/<path> with the given fields.
QVResult relationCall(const MovariAPIClient& client, const std::string& path,
                      const std::vector<std::pair<std::string, std::string>>& fields,
                      nlohmann::json& reply) {
  std::shared_ptr<HttpRequest> request;
  QVResult code =
      client.makeOpenAPINormalRequest(client.config().openAPIBaseURL, "relation/", path, request);
  // A request that could not be built ends here with its own code; nothing is sent and reply is
  // untouched.
  if (code != kQVSuccess) return code;
  for (const auto& [name, value] : fields) request->setPostValue(name, value);
  return client.sendOpenAPISync(request, reply);
}

// The parsed reply is dropped on return, so callers learn the outcome from the result code alone.
QVResult memberCall(const MovariAPIClient& client, const std::string& path, int64_t userID,
                    int32_t relationType) {
  nlohmann::json reply;
  return relationCall(
      client, path,
      {{"relationUserId", std::to_string(userID)}, {"relationType", std::to_string(relationType)}},
      reply);
}

}  // namespace

QVResult MovariAPIClient::addMember(int64_t userID, int32_t relationType,
                                    const nlohmann::json& /*attribute: not sent*/) {
  return memberCall(*this, "addMember", userID, relationType);
}

QVResult MovariAPIClient::delMembers(const std::vector<int64_t>& userIDs, int32_t relationType) {
  // Besides refusing a pointless call, this protects pop_back below, which is undefined on an
  // empty string.
  if (userIDs.empty()) return kQVInvalidArgument;
  std::string ids;
  // Each ID brings a trailing comma and the last one is removed afterwards: 7 and 9 give "7,9,"
  // and then "7,9".
  for (int64_t id : userIDs) ids += std::to_string(id) + ",";
  ids.pop_back();
  nlohmann::json reply;
  return relationCall(*this, "deleteMembers",
                      {{"relationUserIds", ids}, {"relationType", std::to_string(relationType)}},
                      reply);
}

QVResult MovariAPIClient::exist(int64_t userID, int32_t relationType) {
  return memberCall(*this, "exist", userID, relationType);
}

QVResult MovariAPIClient::getMemberAttribute(int64_t userID, int32_t relationType) {
  return memberCall(*this, "getMemberAttribute", userID, relationType);
}

QVResult MovariAPIClient::updateMemberAttribute(int64_t userID, int32_t relationType,
                                                const nlohmann::json& /*attribute: not sent*/) {
  return memberCall(*this, "updateMemberAttribute", userID, relationType);
}

QVResult MovariAPIClient::listMembers(int32_t relationType, bool showDetail, uint64_t pageOffset,
                                      uint64_t pageSize, uint64_t& totalPages,
                                      std::vector<QVRelationUserInfo>& resultPeople) {
  nlohmann::json reply;
  QVResult code = relationCall(*this, "listMembers",
                               {{"relationType", std::to_string(relationType)},
                                {"detail", showDetail ? "1" : "0"},
                                {"page", std::to_string(pageOffset)},
                                {"itemsPerPage", std::to_string(pageSize)}},
                               reply);
  if (code != kQVSuccess) return code;
  // The caller's list is replaced, not extended, and only after an accepted reply; on an error
  // both outputs keep their old values.
  resultPeople = MovariBaseModel::modelArrayWithJSONByCustom<QVRelationUserInfo>(
      json::member(reply, "result"));
  // Starting from a local 0 means that a reply without "pages" sets totalPages to 0 and does not
  // leave the count of an earlier call.
  uint64_t pages = 0;
  fields::readUInt64(reply, "pages", pages);
  totalPages = pages;
  return kQVSuccess;
}

QVResult MovariAPIClient::checkWhetherUserInSMBList() {
  HttpResponse response;
  QVResult code = sendLegacySync(makeBaseRequest(kCmdSMBAdmission, 0), response);
  if (code != kQVSuccess) return code;
  // Admission must be stated by the server: if "result" cannot be read, the user counts as not
  // admitted. kQVInvalidUser therefore stands for a completed call without admission, while a
  // failed call has already returned its own code.
  bool admitted = false;
  json::readBool(json::parse(response.body), "result", admitted);
  return admitted ? kQVSuccess : kQVInvalidUser;
}

}  // namespace vx
