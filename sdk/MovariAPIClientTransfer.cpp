// Whole-file transfer in one request: uploads (command 5000, one multipart
// file part) and the download (command 6000, the reply body saved to a
// file). Files on disk are streamed: neither direction holds a whole file in
// memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "foundation/base/Log.h"
#include "foundation/records/JsonRead.h"
#include "sdk/MovariAPIClient.h"

namespace vx {

namespace {

constexpr int32_t kCommandUpload = 5000;
constexpr int32_t kCommandDownload = 6000;
constexpr const char* kOctetStream = "application/octet-stream";
constexpr const char* kJPEG = "image/jpeg";

enum class PartKind { File, Photo };

// The upload's reply: 10001 unless the status is 2xx; then the legacy check;
// on 0 the first "files" element's "id". A reply that is no JSON is 10001,
// except for the photo form, which keeps 0 with identifier 0.
void finishUpload(const MovariAPIClient& client, const HttpResponse& response, PartKind kind,
                  MovariAPIClient::UploadCallback& callback) {
  VXLogDebug("complete!");
  QVResult code = kQVServerSystemError;
  int64_t fileID = 0;
  if (response.status >= 200 && response.status <= 299) code = client.parseResponse(response);
  if (code == kQVSuccess) {
    const nlohmann::json body = json::parse(response.body);
    if (body.is_discarded()) {
      if (kind == PartKind::File) code = kQVServerSystemError;
    } else {
      const nlohmann::json& files = json::member(body, "files");
      if (files.is_array() && !files.empty()) json::readInt64(files.front(), "id", fileID);
    }
  }
  callback(code, code == kQVSuccess ? fileID : 0);
}

// A temporary file beside the download target; the body goes there and is
// moved onto the target only when the reply is accepted. Whatever happens,
// the target is either the complete new file or left as it was.
class DownloadFile {
 public:
  explicit DownloadFile(std::string target) : target_(std::move(target)) {}
  ~DownloadFile() {
    closeFile();
    if (!temp_.empty() && !placed_) ::unlink(temp_.c_str());
  }
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;

  bool open() {
    const size_t slash = target_.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::string candidate = dir + "." + base + ".vxdl-" + std::to_string(rng() % 1000000000);
      // O_EXCL: never reuse or follow anything that is already there.
      fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd_ >= 0) {
        temp_ = std::move(candidate);
        return true;
      }
      if (errno != EEXIST) break;
    }
    VXLogError("cannot create the download file: %@", std::strerror(errno));
    return false;
  }

  // Called on the transfer thread with each piece of the body.
  bool write(const char* data, size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        VXLogError("cannot write the download file: %@", std::strerror(errno));
        return false;
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  // Drops the partial file; the target stays as it was.
  void discard() {
    closeFile();
    if (!temp_.empty() && !placed_) ::unlink(temp_.c_str());
    temp_.clear();
  }

  // Moves the finished file onto the target; false when that fails.
  bool place() {
    const bool closed = closeFile();
    if (!closed || ::rename(temp_.c_str(), target_.c_str()) != 0) {
      VXLogError("cannot move the download into place: %@", std::strerror(errno));
      return false;
    }
    placed_ = true;
    return true;
  }

 private:
  bool closeFile() {
    if (fd_ < 0) return true;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
  }

  std::string target_;
  std::string temp_;
  int fd_ = -1;
  bool placed_ = false;
};

}  // namespace

// Builds and starts one upload. `data` is the content, or `path` names a
// local file streamed from disk.
static std::shared_ptr<HttpRequest> startUpload(MovariAPIClient& client, int64_t targetUserID,
                                                const std::optional<int64_t>& pid,
                                                const std::string& fullPath, std::string* data,
                                                const std::filesystem::path* path,
                                                const std::string& fileName, PartKind kind,
                                                HttpProgress progress,
                                                MovariAPIClient::UploadCallback callback) {
  auto request = client.makeBaseRequest(kCommandUpload, targetUserID);
  if (pid) {
    request->setHeader("pid", std::to_string(*pid));
  } else {
    request->setHeader("fullname", MovariAPIClient::percentEncodeFileName(fullPath));
  }
  const std::string partName = kind == PartKind::Photo ? "photo" : "file";
  const std::string contentType = kind == PartKind::Photo ? kJPEG : kOctetStream;
  const std::string partFileName = MovariAPIClient::percentEncodeFileName(fileName);
  if (path) {
    request->addFile(partName, path->string(), partFileName, contentType);
  } else {
    request->addData(partName, std::move(*data), partFileName, contentType);
  }
  request->setUploadProgress(std::move(progress));
  auto shared = std::make_shared<MovariAPIClient::UploadCallback>(std::move(callback));
  const MovariAPIClient* self = &client;
  client.performAsync(
      request,
      [self, shared, kind](const HttpResponse& response) {
        finishUpload(*self, response, kind, *shared);
      },
      [shared](QVResult) {
        // A cancelled upload is a failure without a reply like any other.
        VXLogDebug("fail!");
        (*shared)(kQVNetworkFailure, 0);
      });
  VXLogDebug("start!");
  return request;
}

std::shared_ptr<HttpRequest> MovariAPIClient::simpleUploadFile(
    int64_t targetUserID, int64_t pID, const std::string& parentPathIfNeed, std::string data,
    const std::string& fileName, HttpProgress progressIndicator, UploadCallback callback) {
  std::optional<int64_t> pid;
  if (parentPathIfNeed.empty()) pid = pID;
  return startUpload(*this, targetUserID, pid, parentPathIfNeed, &data, nullptr, fileName,
                     PartKind::File, std::move(progressIndicator), std::move(callback));
}

std::shared_ptr<HttpRequest> MovariAPIClient::uploadFile(
    int64_t targetUserID, const std::string& parentPath, std::string data,
    const std::string& fileName, HttpProgress progressView, UploadCallback callback) {
  return startUpload(*this, targetUserID, std::nullopt, parentPath, &data, nullptr, fileName,
                     PartKind::File, std::move(progressView), std::move(callback));
}

std::shared_ptr<HttpRequest> MovariAPIClient::uploadFile(
    int64_t targetUserID, const std::string& parentPath, const std::filesystem::path& localFilePath,
    const std::string& fileName, HttpProgress progressView, UploadCallback callback) {
  return startUpload(*this, targetUserID, std::nullopt, parentPath, nullptr, &localFilePath,
                     fileName, PartKind::File, std::move(progressView), std::move(callback));
}

std::shared_ptr<HttpRequest> MovariAPIClient::simpleUploadFile(
    int64_t targetUserID, int64_t pID, const std::string& parentPathIfNeed,
    const std::filesystem::path& localCachedFilePath, const std::string& fileName,
    HttpProgress progressIndicator, UploadCallback callback) {
  std::optional<int64_t> pid;
  if (parentPathIfNeed.empty()) pid = pID;
  return startUpload(*this, targetUserID, pid, parentPathIfNeed, nullptr, &localCachedFilePath,
                     fileName, PartKind::Photo, std::move(progressIndicator), std::move(callback));
}

std::shared_ptr<HttpRequest> MovariAPIClient::simpleDownloadFile(
    int64_t targetUserID, int64_t fileID, int64_t fileVersion,
    const std::string& localFilePathToSave, HttpProgress progressIndicator,
    OnceCallback<void(QVResult)> callback) {
  auto request = makeBaseRequest(kCommandDownload, targetUserID);
  request->setPostValue(
      "c", nlohmann::json(
               {{"files", nlohmann::json::array({{{"id", fileID}, {"version", fileVersion}}})}})
               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  request->setHeader("Accept-Encoding", "identity");
  request->setDownloadProgress(std::move(progressIndicator));
  auto shared = std::make_shared<OnceCallback<void(QVResult)>>(std::move(callback));

  auto file = std::make_shared<DownloadFile>(localFilePathToSave);
  if (!file->open()) {
    // Nothing can be saved: fail like a request that got no reply.
    completionQueue_->async([shared] { (*shared)(kQVNetworkFailure); });
    return request;
  }
  request->setResponseBodySink(
      [file](const char* data, size_t size) { return file->write(data, size); });
  performAsync(
      request,
      [this, shared, file](const HttpResponse& response) {
        QVResult code = parseResponse(response);
        if (code == kQVSuccess && !file->place()) code = kQVNetworkFailure;
        if (code != kQVSuccess) file->discard();
        (*shared)(code);
      },
      [shared, file](QVResult) {
        file->discard();
        (*shared)(kQVNetworkFailure);
      });
  return request;
}

}  // namespace vx
