// Inbox and outbox packages.
#include "foundation/records/DirMetaInfoWithSpaceID.h"
#include "foundation/records/FileMetaInfoWithSpaceID.h"
#include "foundation/records/JsonRead.h"
#include "sdk/ClientPosting.h"
#include "sdk/FileDownload.h"
#include "sdk/InboxPackageOutline.h"
#include "sdk/InboxesMetaInfo.h"
#include "sdk/MovariAPIClient.h"
#include "sdk/RecordFields.h"
#include "sdk/SnapshotItem.h"

namespace vx {

namespace {

// Identifiers joined by "," without a trailing comma.
template <typename T, typename Id>
std::string idList(const std::vector<T>& items, Id id) {
  std::string out;
  for (const auto& item : items) out += std::to_string(id(item)) + ",";
  // Each ID was added with a comma after it, so 3, 7 and 12 stand as "3,7,12," before the last
  // character is dropped. The check is needed because pop_back on an empty string is undefined.
  if (!out.empty()) out.pop_back();
  return out;
}

void readCounters(const nlohmann::json& reply, InboxesMetaInfo& info) {
  // The counters pass through locals that start at 0, so one that is not read from the reply comes
  // out as 0 and not as the count of an earlier call.
  uint64_t unread = 0;
  uint64_t count = 0;
  fields::readUInt64(reply, "unread", unread);
  fields::readUInt64(reply, "count", count);
  info.unreadCount = unread;
  info.totalCount = count;
}

}  // namespace

QVResult MovariAPIClient::listInboxesMetaInfo(InboxesMetaInfo& info) {
  std::shared_ptr<HttpRequest> request;
  // The request pointer is null until this call fills it, so the code has to be checked before any
  // parameter is set. The other inbox and outbox calls follow the same order.
  QVResult code = makeOpenAPINormalRequest(config_.openAPIBaseURL, "inbox/", "list", request);
  if (code != kQVSuccess) return code;
  // This uses the same "list" address as the paged listing below, but reads nothing from the reply
  // except the two counters.
  request->setPostValue("mode", int64_t{1});
  nlohmann::json reply;
  code = sendOpenAPISync(request, reply);
  if (code == kQVSuccess) readCounters(reply, info);
  return code;
}

QVResult MovariAPIClient::listInboxesBefore(int64_t inboxID, int32_t pageSize, int32_t bizStatus,
                                            std::vector<InboxPackageOutline>& inboxes,
                                            InboxesMetaInfo& info) {
  std::shared_ptr<HttpRequest> request;
  QVResult code = makeOpenAPINormalRequest(config_.openAPIBaseURL, "inbox/", "list", request);
  if (code != kQVSuccess) return code;
  // An inboxID of 0 means that no starting package is given, so the parameter is left out instead
  // of being sent as 0.
  if (inboxID != 0) request->setPostValue("inboxId", inboxID);
  request->setPostValue("pageSize", pageSize);
  // Status 1 is expressed by leaving the parameter out; any other value is sent.
  if (bizStatus != 1) request->setPostValue("bizStatus", bizStatus);
  nlohmann::json reply;
  code = sendOpenAPISync(request, reply);
  if (code != kQVSuccess) return code;
  // The key is spelled "inboxs" in the reply and has to stay that way here. The result replaces
  // the caller's vector, so a caller that pages through the inbox must collect the pages itself.
  inboxes = MovariBaseModel::modelArrayWithJSONByCustom<InboxPackageOutline>(
      json::member(reply, "inboxs"));
  readCounters(reply, info);
  return kQVSuccess;
}

QVResult MovariAPIClient::getInboxDetail(int64_t inboxID, const std::string& parentPath,
                                         std::vector<SnapshotItem>& items) {
  std::shared_ptr<HttpRequest> request;
  QVResult code = makeOpenAPINormalRequest(config_.openAPIBaseURL, "inbox/", "detail", request);
  if (code != kQVSuccess) return code;
  request->setPostValue("inboxId", inboxID);
  // An empty path is not sent at all, so the request then names just the package.
  if (!parentPath.empty()) request->setPostValue("parentPath", parentPath);
  nlohmann::json reply;
  code = sendOpenAPISync(request, reply);
  if (code != kQVSuccess) return code;
  items =
      MovariBaseModel::modelArrayWithJSONByCustom<SnapshotItem>(json::member(reply, "fileList"));
  return kQVSuccess;
}

QVResult MovariAPIClient::removePackages(const std::vector<InboxPackageOutline>& packages) {
  // The check belongs here because updateInboxes accepts an empty list and would still send the
  // update, without naming any package.
  if (packages.empty()) return kQVInvalidArgument;
  // Removal is an update to status 2: packages 5 and 9 go out as inboxIds "5,9" with type 2.
  return updateInboxes(packages, 2);
}

QVResult MovariAPIClient::updateInboxes(const std::vector<InboxPackageOutline>& packages,
                                        int64_t bizStatus) {
  std::shared_ptr<HttpRequest> request;
  QVResult code = makeOpenAPINormalRequest(config_.openAPIBaseURL, "inbox/", "update", request);
  if (code != kQVSuccess) return code;
  if (!packages.empty()) {
    request->setPostValue("inboxIds",
                          idList(packages, [](const InboxPackageOutline& p) { return p.inboxID; }));
  }
  // The status travels under the name "type", not "bizStatus" as in the listing.
  request->setPostValue("type", bizStatus);
  nlohmann::json reply;
  return sendOpenAPISync(request, reply);
}

QVResult MovariAPIClient::createPackageWithSpaceID(
    int64_t spaceID, const std::vector<DirMetaInfoWithSpaceID>& folders,
    const std::vector<FileMetaInfoWithSpaceID>& files, const std::vector<int64_t>& receiverIDs,
    const std::string& note, int32_t feedback) {
  // A package goes to someone: without receivers nothing is sent.
  if (receiverIDs.empty()) return kQVInvalidArgument;
  std::shared_ptr<HttpRequest> request;
  QVResult code = makeOpenAPINormalRequest(config_.openAPIBaseURL, "outbox/", "create", request);
  if (code != kQVSuccess) return code;
  request->setPostValue("spaceId", spaceID);
  request->setPostValue("note", note);
  request->setPostValue("feedback", feedback);
  // Empty lists are left out, so a package may hold folders alone or files alone. From each record
  // just the folder or file ID is sent; the one spaceId set above stands for all of them, whatever
  // space a record itself names.
  if (!folders.empty()) {
    request->setPostValue("dirIds", idList(folders, [](const DirMetaInfoWithSpaceID& d) {
                            return d.dirMetaInfo.dirID;
                          }));
  }
  if (!files.empty()) {
    request->setPostValue("fileIds", idList(files, [](const FileMetaInfoWithSpaceID& f) {
                            return f.fileMetaInfo.fileID;
                          }));
  }
  request->setPostValue("receiverIds", idList(receiverIDs, [](int64_t id) { return id; }));
  request->setPostValue("idMode", int64_t{1});
  nlohmann::json reply;
  return sendOpenAPISync(request, reply);
}

QVResult MovariAPIClient::saveInboxAs(int64_t inboxID, int32_t dirParamType, int64_t dirID,
                                      const std::string& dirPath) {
  // Type 1 picks the destination by path, so the path is required; with any other type it is
  // ignored.
  if (dirParamType == 1 && dirPath.empty()) return kQVInvalidArgument;
  std::shared_ptr<HttpRequest> request;
  QVResult code = makeOpenAPINormalRequest(config_.openAPIBaseURL, "inbox/", "saveas", request);
  if (code != kQVSuccess) return code;
  request->setPostValue("inboxId", inboxID);
  // Both kinds of destination share one text parameter: type 1 with "/a/b" sends "/a/b", while
  // type 0 with folder 42 sends "42".
  request->setPostValue("destDir", dirParamType == 1 ? dirPath : std::to_string(dirID));
  nlohmann::json reply;
  return sendOpenAPISync(request, reply);
}

std::shared_ptr<HttpRequest> MovariAPIClient::simpleDownloadFile(
    int64_t senderID, int64_t packageID, int64_t snapshotItemID, int32_t actionType,
    int64_t chunkIDIfNeed, const std::string& localFilePathToSave, HttpProgress progress,
    OnceCallback<void(QVResult)> callback) {
  // The refusal path and both reply handlers need the same callback, so they share ownership of
  // it; whichever of them ends the download runs it.
  auto shared = std::make_shared<decltype(callback)>(std::move(callback));
  // An early failure is still reported through the callback, posted to the completion queue
  // instead of run inside this call, and the caller gets a null request. The lambda captures by
  // reference, so it must not outlive this function; the posted task holds its own copies.
  auto refuse = [&](QVResult code) {
    postIfAlive(completionQueue_, liveness_, [shared, code] { (*shared)(code); });
    return nullptr;
  };
  if (localFilePathToSave.empty()) return refuse(kQVInvalidArgument);
  std::shared_ptr<HttpRequest> request;
  QVResult code =
      makeOpenAPINormalRequest(config_.openAPIBaseURL, "inbox/", "download.do", request);
  if (code != kQVSuccess) return refuse(code);
  request->setPostValue("senderId", senderID);
  request->setPostValue("packageId", packageID);
  request->setPostValue("itemId", snapshotItemID);
  request->setPostValue("type", actionType);
  // The chunk ID counts for action type 1 alone; for other types the argument is ignored.
  if (actionType == 1) request->setPostValue("chunkId", chunkIDIfNeed);
  request->setDownloadProgress(std::move(progress));
  auto download = std::make_shared<FileDownload>(localFilePathToSave);
  // The file is attached before the request starts, so that the reply has somewhere to go. If that
  // fails, nothing is sent and the caller gets a file access error.
  if (!download->attach(*request)) return refuse(kQVFileAccessErr);
  // The request is passed on without std::move because it is also returned below. Both handlers
  // hold the download object, which keeps it alive until the reply or the failure has been dealt
  // with.
  performAsync(
      request,
      [this, shared, download](const HttpResponse& response) {
        // Only an accepted reply replaces the caller's file; an error page or
        // a refused body is dropped with the temporary file.
        QVResult code = parseResponse(response);
        // The commit is tried just for an accepted reply. When it fails, the code changes to a
        // file access error, so the next line discards the data and the caller does not see
        // success.
        if (code == kQVSuccess && !download->commit()) code = kQVFileAccessErr;
        if (code != kQVSuccess) download->discard();
        (*shared)(code);
      },
      [shared, download](QVResult) {
        // No reply, a cancel included: a network failure to the caller.
        download->discard();
        (*shared)(kQVNetworkFailure);
      });
  // A non-null result means that the download was handed over for sending, not that it has
  // finished; the outcome comes through the callback.
  return request;
}

}  // namespace vx
