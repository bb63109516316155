// The chunk exchange of file contents: pre-add of a new file (command 100),
// the chunk list of a changed file (500), the chunk list of a version for a
// download (OpenAPI file/info), chunk send (300) and receive (1200), commit
// (700); and the REST-style piece upload (file/chunkUpload, chunkCommit).
//
// Each call builds one request and judges one reply; which chunks move, how
// many at once, retries and resume belong to the transfer engine.
#include <algorithm>
#include <cctype>

#include "foundation/base/FileDigest.h"
#include "foundation/base/Log.h"
#include "foundation/dispatch/BackgroundPool.h"
#include "foundation/records/JsonRead.h"
#include "sdk/MovariAPIClient.h"

namespace vx {

namespace {

constexpr int32_t kCommandPreAdd = 100;
constexpr int32_t kCommandSendChunk = 300;
constexpr int32_t kCommandDeltaList = 500;
constexpr int32_t kCommandCommit = 700;
constexpr int32_t kCommandRecvChunk = 1200;
constexpr int64_t kChunkInfoOperation = 3;
constexpr const char* kOctetStream = "application/octet-stream";
// Received chunk bodies up to this size are checked without leaving the
// completion's thread (their MD5 takes well under a millisecond).
constexpr size_t kInlineDigestBytes = 64 * 1024;

std::string compactJSON(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json chunkObjects(const std::vector<QVChunkDeltaInfo>& chunks) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& chunk : chunks) list.push_back(chunk.toRequestJSON());
  return list;
}

// Digest texts compare without regard to case.
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The first element under "files" of a reply, or null when there is none.
const nlohmann::json* firstFile(const nlohmann::json& body) {
  const nlohmann::json& files = json::member(body, "files");
  if (!files.is_array() || files.empty() || !files.front().is_object()) return nullptr;
  return &files.front();
}

// Whether `bytes` have the MD5 `expectedMD5` (any case); a mismatch is logged.
bool bodyMatchesDigest(const std::string& bytes, const std::string& expectedMD5) {
  const bool same = equalsIgnoringCase(MD5String(bytes), expectedMD5);
  if (!same) VXLogError("chunk body does not match its digest");
  return same;
}

}  // namespace

void MovariAPIClient::preAddFile(int64_t targetUserID, const QVFileInfo& fileInfo,
                                 const std::vector<QVChunkDeltaInfo>& chunksInfo,
                                 PreAddCallback callback) {
  nlohmann::json file = {
      {"dirId", fileInfo.filePID},     {"md5", fileInfo.fileMD5},
      {"fileName", fileInfo.fileName}, {"extension", fileInfo.fileExt},
      {"size", fileInfo.fileSize},     {"fileAttribute", fileInfo.fileAttribute}};
  if (!chunksInfo.empty()) file["chunks"] = chunkObjects(chunksInfo);
  auto request = makeBaseRequest(kCommandPreAdd, targetUserID);
  // The request travels as a file part named "c", so the body is multipart.
  request->addData("c", compactJSON({{"files", nlohmann::json::array({std::move(file)})}}), "file",
                   kOctetStream);
  sendLegacyAsync(std::move(request), [callback = std::move(callback)](
                                          QVResult code, const HttpResponse& response) mutable {
    if (code != kQVSuccess) {
      callback(code, 0, 0, std::nullopt);
      return;
    }
    const nlohmann::json body = json::parse(response.body);
    const nlohmann::json* file = firstFile(body);
    if (!file) {
      VXLogError("pre-add reply names no file");
      callback(kQVServerUnavailable, 0, 0, std::nullopt);
      return;
    }
    int64_t fileID = 0, version = 0;
    json::readInt64(*file, "id", fileID);
    json::readInt64(*file, "updateVersion", version);
    callback(kQVSuccess, fileID, version,
             MovariBaseModel::modelArrayWithJSONByCustom<QVChunkDeltaInfo>(
                 json::member(*file, "chunks")));
  });
}

void MovariAPIClient::incSendChunkDeltaList(
    int64_t targetUserID, std::shared_ptr<QVFileInfo> fileInfo,
    const std::vector<QVChunkDeltaInfo>& uploadChunksInfo,
    std::shared_ptr<std::vector<QVChunkDeltaInfo>> chunksInfoFromSvr,
    OnceCallback<void(QVResult)> callback) {
  nlohmann::json file = {{"id", fileInfo->fileID},
                         {"md5", fileInfo->fileMD5},
                         {"version", fileInfo->fileVersion},
                         {"size", fileInfo->fileSize}};
  if (!uploadChunksInfo.empty()) file["chunks"] = chunkObjects(uploadChunksInfo);
  auto request = makeBaseRequest(kCommandDeltaList, targetUserID);
  request->setPostValue("c", compactJSON({{"files", nlohmann::json::array({std::move(file)})}}));
  sendLegacyAsync(
      std::move(request),
      [fileInfo = std::move(fileInfo), chunksInfoFromSvr = std::move(chunksInfoFromSvr),
       callback = std::move(callback)](QVResult code, const HttpResponse& response) mutable {
        if (code != kQVSuccess) {
          callback(code);
          return;
        }
        const nlohmann::json body = json::parse(response.body);
        const nlohmann::json* file = firstFile(body);
        if (!file) {
          // Without a file element there is no version to upload:
          // reporting success would make the caller commit
          // version 0. Fail like the pre-add and change nothing.
          VXLogError("chunk-delta reply names no file");
          callback(kQVServerUnavailable);
          return;
        }
        int64_t version = 0;
        json::readInt64(*file, "updateVersion", version);
        fileInfo->fileVersion = version;
        if (chunksInfoFromSvr) {
          *chunksInfoFromSvr = MovariBaseModel::modelArrayWithJSONByCustom<QVChunkDeltaInfo>(
              json::member(*file, "chunks"));
        }
        callback(kQVSuccess);
      });
}

void MovariAPIClient::getFileChunksInfo(int64_t targetUserID, int64_t fileID, int64_t fileVersion,
                                        std::shared_ptr<std::vector<ChunkStatus>> chunksInfo,
                                        OnceCallback<void(QVResult)> callback,
                                        CompletionPoster poster) {
  std::shared_ptr<HttpRequest> request;
  const QVResult built = makeOpenAPINormalRequest(config_.openAPIBaseURL, "file/", "info", request);
  if (built != kQVSuccess) {
    auto shared = std::make_shared<OnceCallback<void(QVResult)>>(std::move(callback));
    posterOr(std::move(poster))([shared, built] { (*shared)(built); });
    return;
  }
  request->setPostValue("fileId", fileID);
  request->setPostValue("operation", kChunkInfoOperation);
  request->setPostValue("spaceid", targetUserID);
  // This OpenAPI call is judged by the legacy check (status and header e).
  sendLegacyAsync(
      std::move(request),
      [fileVersion, chunksInfo = std::move(chunksInfo), callback = std::move(callback)](
          QVResult code, const HttpResponse& response) mutable {
        if (code != kQVSuccess) {
          callback(code);
          return;
        }
        const nlohmann::json body = json::parse(response.body);
        bool suc = false;
        json::readBool(body, "suc", suc);
        if (!suc) {
          callback(kQVChunkInfoUnavailable);
          return;
        }
        int64_t version = 0;
        json::readInt64(body, "version", version);
        if (version != fileVersion) {
          VXLogInfo("chunk list is of version %lld, expected %lld", version, fileVersion);
          callback(kQVServerVersionChanged);
          return;
        }
        const nlohmann::json& chunks = json::member(body, "chunks");
        std::vector<ChunkStatus> list;
        if (chunks.is_array()) {
          int64_t start = 0;
          for (const auto& element : chunks) {
            ChunkStatus status;
            json::readInt64(element, "id", status.chunkID);
            json::readString(element, "md5", status.MD5);
            int64_t checkSum = 0;
            json::readInt64(element, "checkSum", checkSum);
            status.weakCheckSum = static_cast<uint32_t>(checkSum);
            json::readInt64(element, "size", status.length);
            status.startPosition = start;
            start += status.length;
            list.push_back(std::move(status));
          }
          for (size_t i = 0; i < list.size(); ++i) {
            list[i].pioneerChunkID = i == 0 ? -1 : list[i - 1].chunkID;
            list[i].succeedingChunkID = i + 1 == list.size() ? -1 : list[i + 1].chunkID;
          }
        }
        if (chunksInfo) {
          chunksInfo->insert(chunksInfo->end(), std::make_move_iterator(list.begin()),
                             std::make_move_iterator(list.end()));
        }
        callback(kQVSuccess);
      },
      std::move(poster));
}

std::shared_ptr<HttpRequest> MovariAPIClient::sendChunk(int64_t targetUserID, int64_t fileID,
                                                        const ChunkStatus& chunkInfo,
                                                        std::string data, HttpProgress delegate,
                                                        OnceCallback<void(QVResult)> callback) {
  nlohmann::json file = {
      {"id", fileID},
      {"chunks", nlohmann::json::array({{{"id", chunkInfo.chunkID}, {"size", chunkInfo.length}}})}};
  auto request = makeBaseRequest(kCommandSendChunk, targetUserID);
  request->setPostValue("c", compactJSON({{"files", nlohmann::json::array({std::move(file)})},
                                          {"command", kCommandSendChunk}}));
  request->addData("chunk", std::move(data), "file", kOctetStream);
  request->setUploadProgress(std::move(delegate));
  sendLegacyAsync(request, [callback = std::move(callback)](
                               QVResult code, const HttpResponse&) mutable { callback(code); });
  return request;
}

std::shared_ptr<HttpRequest> MovariAPIClient::recvChunk(int64_t targetUserID, int64_t fileID,
                                                        const ChunkStatus& chunkInfo,
                                                        std::shared_ptr<std::string> data,
                                                        HttpProgress delegate,
                                                        OnceCallback<void(QVResult)> callback,
                                                        CompletionPoster poster) {
  nlohmann::json file = {{"id", fileID},
                         {"chunks", nlohmann::json::array({{{"id", chunkInfo.chunkID}}})}};
  auto request = makeBaseRequest(kCommandRecvChunk, targetUserID);
  request->setPostValue("c", compactJSON({{"files", nlohmann::json::array({std::move(file)})},
                                          {"command", kCommandRecvChunk}}));
  // Chunk bytes rarely compress; take them as they are.
  request->setHeader("Accept-Encoding", "identity");
  request->setDownloadProgress(std::move(delegate));
  // The body goes straight into a buffer sized for the chunk; bytes beyond
  // the chunk's length are only counted, so a long body still reads as a
  // length mismatch without growing the buffer.
  struct Body {
    std::string bytes;
    int64_t received = 0;
  };
  const int64_t length = chunkInfo.length;
  auto body = std::make_shared<Body>();
  body->bytes.reserve(static_cast<size_t>(std::max<int64_t>(length, 0)));
  request->setResponseBodySink([body, length](const char* bytes, size_t size) {
    const int64_t room = std::max<int64_t>(length - body->received, 0);
    body->bytes.append(bytes, static_cast<size_t>(std::min<int64_t>(room, size)));
    body->received += static_cast<int64_t>(size);
    return true;
  });
  // The digest of a 2 MB body takes milliseconds: it is taken on the
  // background pool, so several chunks are checked at once and the
  // completion queue stays free; the answer goes back the way the
  // completion came. A small body is checked where the completion runs:
  // two thread switches would cost more than its digest.
  std::weak_ptr<HttpRequest> weakRequest = request;
  std::weak_ptr<int> alive = liveness_;
  poster = posterOr(std::move(poster));
  CompletionPoster answer = poster;
  sendLegacyAsync(
      request,
      [length, expectedMD5 = chunkInfo.MD5, body, data = std::move(data),
       callback = std::move(callback), weakRequest, alive,
       answer = std::move(answer)](QVResult code, const HttpResponse&) mutable {
        if (code != kQVSuccess) {
          callback(code);
          return;
        }
        if (body->received != length) {
          VXLogError("chunk body of %lld bytes, expected %lld", body->received, length);
          callback(kQVDataMismatch);
          return;
        }
        auto finish = std::make_shared<OnceCallback<void(QVResult)>>(
            [body, data = std::move(data), callback = std::move(callback)](QVResult c) mutable {
              // The whole body replaces the caller's buffer in one step.
              if (c == kQVSuccess && data) data->swap(body->bytes);
              callback(c);
            });
        // A record without a digest is checked by length only.
        if (expectedMD5.empty()) {
          (*finish)(kQVSuccess);
          return;
        }
        // Bytes of the right length may still be the wrong bytes.
        if (body->bytes.size() <= kInlineDigestBytes) {
          (*finish)(bodyMatchesDigest(body->bytes, expectedMD5) ? kQVSuccess : kQVDataMismatch);
          return;
        }
        BackgroundPool::shared().async([body, expectedMD5, finish, weakRequest, alive, answer] {
          const bool same = bodyMatchesDigest(body->bytes, expectedMD5);
          answer([finish, same, weakRequest, alive] {
            // A request withdrawn meanwhile, or a client gone, ends silently.
            auto request = weakRequest.lock();
            if (alive.expired() || (request && request->delegatesCleared())) return;
            (*finish)(same ? kQVSuccess : kQVDataMismatch);
          });
        });
      },
      std::move(poster));
  return request;
}

void MovariAPIClient::commitFile(int64_t targetUserID, int64_t fileID, int64_t fileVersion,
                                 int64_t fileSize, OnceCallback<void(QVResult)> callback) {
  auto request = makeBaseRequest(kCommandCommit, targetUserID);
  request->setPostValue(
      "c",
      compactJSON({{"files",
                    nlohmann::json::array(
                        {{{"id", fileID}, {"updateVersion", fileVersion}, {"size", fileSize}}})}}));
  sendLegacyAsync(std::move(request),
                  [callback = std::move(callback)](QVResult code, const HttpResponse&) mutable {
                    callback(code);
                  });
}

std::shared_ptr<HttpRequest> MovariAPIClient::chunkUpload(
    std::string data, int64_t spaceID, int64_t fileIDIfExist, int64_t dirIDIfExist,
    const std::string& dirPathIfExist, const std::string& fileName, int64_t fileSize,
    int64_t offset, const std::string& uniqueKeyIfNeed, int64_t captureTimeIfNeed,
    HttpProgress sender, OnceCallback<void(QVResult, int64_t)> callback) {
  std::shared_ptr<HttpRequest> request;
  const QVResult built =
      makeOpenAPINormalRequest(config_.openAPIBaseURL, "file/", "chunkUpload", request);
  if (built != kQVSuccess) {
    auto shared = std::make_shared<OnceCallback<void(QVResult, int64_t)>>(std::move(callback));
    completionQueue_->async([shared, built] { (*shared)(built, 0); });
    return nullptr;
  }
  request->setPostValue("spaceID", spaceID);
  if (fileIDIfExist != 0) request->setPostValue("fileId", fileIDIfExist);
  if (dirIDIfExist != 0) request->setPostValue("dirId", dirIDIfExist);
  if (!dirPathIfExist.empty()) request->setPostValue("dirPath", dirPathIfExist);
  if (!fileName.empty()) request->setPostValue("fileName", fileName);
  request->setPostValue("fileSize", fileSize);
  request->setPostValue("offset", offset);
  request->setPostValue("chunkSize", static_cast<int64_t>(data.size()));
  if (!uniqueKeyIfNeed.empty()) request->setPostValue("ukey", uniqueKeyIfNeed);
  if (captureTimeIfNeed != 0) request->setPostValue("originalTime", captureTimeIfNeed);
  request->addDataWithoutFileName("chunk", std::move(data), kOctetStream);
  request->setUploadProgress(std::move(sender));
  auto shared = std::make_shared<OnceCallback<void(QVResult, int64_t)>>(std::move(callback));
  HttpRequest* raw = request.get();
  performAsync(
      request,
      [this, shared, raw](const HttpResponse& response) {
        nlohmann::json reply;
        const QVResult code = generallyParseRequest(*raw, response, reply);
        int64_t value = 0;
        if (code == kQVSuccess) json::readInt64(reply, "value", value);
        (*shared)(code, value);
      },
      // No reply, a cancel included: a network failure to the caller.
      [shared](QVResult) { (*shared)(kQVNetworkFailure, 0); });
  return request;
}

QVResult MovariAPIClient::chunkCommit(int64_t spaceID, int64_t fileID) {
  std::shared_ptr<HttpRequest> request;
  const QVResult built =
      makeOpenAPINormalRequest(config_.openAPIBaseURL, "file/", "chunkCommit", request);
  if (built != kQVSuccess) return built;
  request->setPostValue("spaceID", spaceID);
  request->setPostValue("fileID", fileID);
  nlohmann::json reply;
  return sendOpenAPISync(request, reply);
}

}  // namespace vx
