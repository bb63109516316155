// Album and photos: listings, unique keys, upload, asset download and
// thumbnails.
#include <chrono>
#include <filesystem>

#include "foundation/base/Log.h"
#include "foundation/base/StringExtension.h"
#include "foundation/records/JsonRead.h"
#include "sdk/ClientPosting.h"
#include "sdk/FileDownload.h"
#include "sdk/MovariAPIClient.h"
#include "sdk/Photo.h"
#include "sdk/RecordFields.h"

namespace vx {

namespace {

// Lists the album, uploads and downloads photos, and fetches thumbnails or builds their URLs. The
// listing calls build an OpenAPI request, send it with sendOpenAPISync and fill the caller's out
// parameters from the reply. The transfers use performAsync instead: they return the request, or
// nullptr when they refuse the job, and report the outcome through a callback. That callback sits
// in a shared pointer because the reply handler and the failure handler both need it. Form values,
// progress hooks and the download target are set before performAsync is called.
constexpr const char* kThumbnailPath = "downloadImage.do";
// The upload's code until the reply proves otherwise.
constexpr QVResult kUploadUnanswered = kQVServerSystemError;  // 10001

// The cast drops fractions toward zero, so 12.9 seconds after the epoch is sent as 12.
int64_t wholeSeconds(MovariAPIClient::TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

QVResult MovariAPIClient::listPhotos(std::optional<TimePoint> fromDate, uint64_t pageSize) {
  std::shared_ptr<HttpRequest> request;
  QVResult code = makeOpenAPINormalRequest(config_.openAPIBaseURL, "album/", "listPhotos", request);
  if (code != kQVSuccess) return code;
  // Both filters are optional: without a date "fromTime" is not posted, and a page size of 0 means
  // "length" is not posted, which leaves the choice to the service.
  if (fromDate) request->setPostValue("fromTime", wholeSeconds(*fromDate));
  if (pageSize != 0) request->setPostValue("length", static_cast<int64_t>(pageSize));
  nlohmann::json reply;
  return sendOpenAPISync(request, reply);
}

QVResult MovariAPIClient::listPhotosFromDate(std::optional<TimePoint> fromDate, uint64_t pageSize,
                                             int32_t assetType, std::vector<Photo>& photos) {
  std::shared_ptr<HttpRequest> request;
  QVResult code = makeOpenAPINormalRequest(config_.openAPIBaseURL, "album/", "listPhotos", request);
  if (code != kQVSuccess) return code;
  if (fromDate) request->setPostValue("fromTime", wholeSeconds(*fromDate));
  if (pageSize != 0) request->setPostValue("length", static_cast<int64_t>(pageSize));
  // The service is asked for photos (1) whatever type the caller names.
  if (assetType != 0) request->setPostValue("fileType", assetType);
  request->setPostValue("fileType", int64_t{1});
  nlohmann::json reply;
  code = sendOpenAPISync(request, reply);
  if (code != kQVSuccess) return code;
  // photos is replaced as a whole and only after success; a failed call leaves the caller's list
  // as it was.
  photos = MovariBaseModel::modelArrayWithJSONByCustom<Photo>(json::member(reply, "objects"));
  return kQVSuccess;
}

// Found keys are appended to keys, which is not cleared first, so a caller that reuses the vector
// must empty it. A "value" that is no array still returns success and adds nothing, and entries
// that are not strings are skipped.
QVResult MovariAPIClient::getAllAssetsUKs(std::vector<std::string>& keys) {
  std::shared_ptr<HttpRequest> request;
  QVResult code = makeOpenAPINormalRequest(config_.openAPIBaseURL, "album/", "listKey", request);
  if (code != kQVSuccess) return code;
  nlohmann::json reply;
  code = sendOpenAPISync(request, reply);
  if (code != kQVSuccess) return code;
  const nlohmann::json& value = json::member(reply, "value");
  if (value.is_array()) {
    for (const auto& key : value) {
      if (key.is_string()) keys.push_back(key.get<std::string>());
    }
  }
  return kQVSuccess;
}

// Fetches one page between two timestamps. The caller passes newCursorItemID back as cursorItemID
// to continue while hasMore is true. No out parameter is touched until the request has succeeded,
// so a failed page can be asked for again with the same cursor.
QVResult MovariAPIClient::listPhotosFrom(int64_t lowerBoundTS, int64_t upperBoundTS,
                                         int64_t cursorItemID, int32_t assetType, int64_t pageSize,
                                         int64_t& newCursorItemID, bool& hasMore,
                                         int64_t& curSpaceTS, std::vector<Photo>& newAssets,
                                         std::vector<Photo>& deletedAssets) {
  std::shared_ptr<HttpRequest> request;
  QVResult code = makeOpenAPINormalRequest(config_.openAPIBaseURL, "album/", "listPhotos", request);
  if (code != kQVSuccess) return code;
  request->setPostValue("lowerBoundTS", lowerBoundTS);
  request->setPostValue("upperBoundTS", upperBoundTS);
  request->setPostValue("cursorItemID", cursorItemID);
  request->setPostValue("pageSize", pageSize);
  request->setPostValue("fileType", assetType);
  nlohmann::json reply;
  code = sendOpenAPISync(request, reply);
  if (code != kQVSuccess) return code;

  // Each value is read into a fresh local starting at false or 0, so what the caller's variable
  // held from the previous page cannot pass for this page's answer.
  bool more = false;
  fields::readFlag(reply, "hasMore", more);
  hasMore = more;
  int64_t cursor = 0;
  fields::readInt64(reply, "cursorItemID", cursor);
  newCursorItemID = cursor;
  int64_t spaceTS = 0;
  fields::readInt64(reply, "spaceLastModifyTime", spaceTS);
  curSpaceTS = spaceTS;

  newAssets = MovariBaseModel::modelArrayWithJSONByCustom<Photo>(json::member(reply, "objects"));
  // The trailing run of deleted assets, last first.
  while (!newAssets.empty() && newAssets.back().status != 0) {
    // Statuses 0, 0, 2, 1 move the 1 and then the 2 into deletedAssets and leave two entries in
    // newAssets; the loop stops at the first status 0 from the end. deletedAssets is appended to,
    // so it can gather several pages, while newAssets holds just this one. The move must come
    // before pop_back, which destroys the element.
    deletedAssets.push_back(std::move(newAssets.back()));
    newAssets.pop_back();
  }
  return kQVSuccess;
}

std::shared_ptr<HttpRequest> MovariAPIClient::uploadPhoto(
    const std::optional<std::string>& data, const std::string& localFilePath,
    const std::string& fileName, int64_t captureTime, const std::string& uniqueKey,
    int64_t fileSize, HttpProgress progress, OnceCallback<void(QVResult, int64_t)> callback) {
  auto shared = std::make_shared<decltype(callback)>(std::move(callback));
  // Refusals are posted to the completion queue instead of calling back directly. The outer lambda
  // may capture by reference because it runs only during this call; the posted one outlives it and
  // therefore copies shared and code.
  auto refuse = [&](QVResult code) {
    postIfAlive(completionQueue_, liveness_, [shared, code] { (*shared)(code, 0); });
    return nullptr;
  };
  // data wins when both sources are given. An optional that holds an empty string still counts as
  // data, so an empty upload passes this check.
  if (!data && localFilePath.empty()) return refuse(kQVInvalidArgument);
  std::shared_ptr<HttpRequest> request;
  QVResult code = makeOpenAPINormalRequest(config_.openAPIBaseURL, "photo/", "upload", request);
  if (code != kQVSuccess) return refuse(code);

  const std::string escapedName = percentEncodeFileName(fileName);
  if (data) {
    request->addData("file", *data, escapedName, "application/octet-stream");
  } else {
    std::error_code ec;
    // The error_code overload does not throw; a missing path, a folder or a failed lookup all end
    // as kQVFileAccessErr before anything is sent.
    if (!std::filesystem::is_regular_file(localFilePath, ec)) return refuse(kQVFileAccessErr);
    request->addFile("file", localFilePath, escapedName, "application/octet-stream");
  }
  // The service gets the caller's value times 1000, so 1700000000 is posted as 1700000000000; a
  // caller must not scale it beforehand.
  request->setPostValue("captureTime", captureTime * 1000);
  request->setPostValue("fileSize", fileSize);
  request->setPostValue("ukey", uniqueKey);
  request->setUploadProgress(std::move(progress));
  VXLogDebug("start!");
  performAsync(
      request,
      [this, shared](const HttpResponse& response) {
        VXLogDebug("complete!");
        QVResult code = kUploadUnanswered;
        int64_t id = 0;
        // parseResponse is asked only for a 2xx status. With any other status, 500 for example,
        // the code stays kUploadUnanswered whatever the body says.
        if (response.status >= 200 && response.status <= 299) code = parseResponse(response);
        if (code == kQVSuccess) {
          nlohmann::json reply = json::parse(response.body);
          // An accepted reply whose body is not JSON cannot name the stored file, so the success
          // is taken back.
          if (reply.is_discarded()) {
            code = kUploadUnanswered;
          } else {
            const nlohmann::json& files = json::member(reply, "files");
            // A reply without a stored file leaves the identifier 0.
            if (files.is_array() && !files.empty()) fields::readInt64(files[0], "id", id);
          }
        }
        (*shared)(code, code == kQVSuccess ? id : 0);
      },
      [shared](QVResult) {
        // No reply, a cancel included: a network failure to the caller.
        VXLogDebug("fail!");
        (*shared)(kQVNetworkFailure, 0);
      });
  return request;
}

std::shared_ptr<HttpRequest> MovariAPIClient::downloadPhoto(
    int64_t /*photoID: not part of the request*/, int64_t resourceID, int32_t photoDataType,
    const std::string& originalPhotoPath, std::shared_ptr<std::string> thumbnailData,
    HttpProgress progress, OnceCallback<void(QVResult)> callback) {
  auto shared = std::make_shared<decltype(callback)>(std::move(callback));
  auto refuse = [&](QVResult code) {
    postIfAlive(completionQueue_, liveness_, [shared, code] { (*shared)(code); });
    return nullptr;
  };
  // Exactly one destination.
  if (originalPhotoPath.empty() == !thumbnailData) return refuse(kQVInvalidArgument);
  std::shared_ptr<HttpRequest> request;
  QVResult code = makeOpenAPINormalRequest(config_.streamBaseURL, "", "photo.do", request);
  if (code != kQVSuccess) return refuse(code);
  request->setPostValue("id", resourceID);
  request->setPostValue("zoom", photoDataType);
  request->setDownloadProgress(std::move(progress));
  std::shared_ptr<FileDownload> download;
  if (!originalPhotoPath.empty()) {
    download = std::make_shared<FileDownload>(originalPhotoPath);
    // The target has to be attached before performAsync, and a failure here refuses the job before
    // any request goes out.
    if (!download->attach(*request)) return refuse(kQVFileAccessErr);
  }
  performAsync(
      request,
      [this, shared, download, thumbnailData](const HttpResponse& response) {
        QVResult code = parseResponse(response);
        if (download) {
          // Only an accepted reply replaces the caller's file.
          if (code == kQVSuccess && !download->commit()) code = kQVFileAccessErr;
          // This also runs when commit itself failed, because the line above has by then changed
          // the code to kQVFileAccessErr.
          if (code != kQVSuccess) download->discard();
        }
        // Filled before the callback runs, so the callback can read it. The handler's copy of the
        // shared pointer keeps the buffer alive until then.
        if (thumbnailData) *thumbnailData = response.body;
        (*shared)(code);
      },
      [shared, download](QVResult) {
        if (download) download->discard();
        (*shared)(kQVNetworkFailure);
      });
  return request;
}

// The body is passed on together with whatever code parseResponse gives, so a filled optional
// alone does not mean success and the code must be checked first. Only a request that could not be
// built, or that got no reply, gives nullopt.
std::shared_ptr<HttpRequest> MovariAPIClient::getThumbnailData(
    int64_t spaceID, int64_t fileID, const std::string& mode,
    OnceCallback<void(QVResult, std::optional<std::string>)> callback) {
  auto shared = std::make_shared<decltype(callback)>(std::move(callback));
  std::shared_ptr<HttpRequest> request;
  QVResult code = makeOpenAPINormalRequest(config_.apiRootURL, "", kThumbnailPath, request);
  if (code != kQVSuccess) {
    postIfAlive(completionQueue_, liveness_, [shared, code] { (*shared)(code, std::nullopt); });
    return nullptr;
  }
  request->setPostValue("spaceId", spaceID);
  request->setPostValue("fileId", fileID);
  request->setPostValue("mode", mode);
  performAsync(
      request,
      [this, shared](const HttpResponse& response) {
        (*shared)(parseResponse(response), response.body);
      },
      [shared](QVResult) { (*shared)(kQVNetworkFailure, std::nullopt); });
  return request;
}

// Mode 0 with 120 by 80 gives "N120x80"; any other mode gives "B120x80". The result is the mode
// text that getThumbnailData and getThumbnailURLString take.
std::string MovariAPIClient::getThumbnailModeStringForWidth(uint64_t width, uint64_t height,
                                                            int32_t mode) {
  return std::string(mode == 0 ? "N" : "B") + std::to_string(width) + "x" + std::to_string(height);
}

std::string MovariAPIClient::getThumbnailURLString(int64_t spaceID, int64_t fileID,
                                                   const std::string& mode,
                                                   bool shouldAppendToken) const {
  // Every value is percent-encoded: the mode is the caller's text and the
  // token must reach the service as it is.
  std::string url = config_.apiRootURL + kThumbnailPath +
                    "?spaceId=" + urlEncoded(std::to_string(spaceID)) +
                    "&fileId=" + urlEncoded(std::to_string(fileID)) + "&mode=" + urlEncoded(mode);
  // With no token at hand the parameter is still appended, with an empty value. The path is joined
  // to apiRootURL without a separator, so the configured root has to bring its own trailing slash.
  if (shouldAppendToken) url += "&access_token=" + urlEncoded(accessToken().value_or(""));
  return url;
}

}  // namespace vx
