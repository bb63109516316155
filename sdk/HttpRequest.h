// One request of the service client: address, method, headers, form fields,
// file parts, time-out, proxy, TLS trust and progress receivers, plus its
// cancellation state.
//
// A request is built on one thread, then handed to HttpEasyTransfer (blocking)
// or HttpTransferThread (asynchronous); after that only cancel(),
// clearDelegatesAndCancel() and the state readers may be called, from any
// thread. Setting a header or a form field again replaces the earlier one.
// Requests are shared (std::shared_ptr) between their holder and the
// transfer that runs them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/TrustedCertificates.h"

namespace vx {

enum class HttpProxyType { Unset, Http, Socks5 };

// The proxy a request goes through. When `enabled` is false the request uses
// the system's proxy settings (the *_proxy environment variables), unless
// `direct` is set: then it goes without any proxy, whatever the environment
// names.
struct HttpProxySettings {
  bool enabled = false;
  bool direct = false;  // with `enabled` false: no proxy, not even the environment's
  HttpProxyType type = HttpProxyType::Unset;  // Unset: the transport's default (HTTP)
  std::string host;
  int32_t port = 0;
  std::string user;      // credentials are sent only when not empty
  std::string password;  // never logged
};

// Receives transfer progress; either member may be empty, and a receiver
// with neither gets nothing. Called on the thread running the transfer.
struct HttpProgress {
  std::function<void(int64_t done, int64_t total)> bytes;
  std::function<void(double fraction)> fraction;
};

struct HttpFilePart {
  std::string name;
  std::string fileName;
  std::string contentType;
  std::string data;
  // When not empty, the part's content is this local file, read piece by
  // piece while the request is sent (never held in memory whole); `data` is
  // then unused.
  std::string sourcePath;
  // False: the part's header names no file at all (no "filename" parameter,
  // which is not the same as an empty one).
  bool hasFileName = true;
};

// One piece of a request body: a text, the whole content of a local file
// (when `path` is set), or bytes the request itself holds (when `borrowed`
// is set: an in-memory file part, sent without being copied; the request
// must outlive whoever reads the segment).
struct HttpBodySegment {
  std::string text;
  std::string path;
  std::string_view borrowed;
};

// Takes the reply body piece by piece in place of HttpResponse::body; false
// aborts the transfer (it then ends as a transport failure). Called on the
// thread running the transfer.
using HttpBodySink = std::function<bool(const char* data, size_t size)>;

class HttpRequest {
 public:
  explicit HttpRequest(std::string url);
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  const std::string& url() const { return url_; }
  void setURL(std::string url) { url_ = std::move(url); }

  // "POST" unless changed; a GET sends no body.
  const std::string& requestMethod() const { return method_; }
  void setRequestMethod(std::string method) { method_ = std::move(method); }

  // Headers keep the case they are given; a header whose name matches an
  // existing one (ignoring case) replaces it.
  void setHeader(std::string_view name, std::string value);
  void removeHeader(std::string_view name);
  const std::string* header(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }

  // Form values travel as UTF-8 text; setting a field again drops the earlier
  // value and appends the new one.
  void setPostValue(std::string_view name, std::string value);
  void setPostValue(std::string_view name, const char* value) {
    setPostValue(name, std::string(value));
  }
  void setPostValue(std::string_view name, int64_t value);
  void setPostValue(std::string_view name, int32_t value) {
    setPostValue(name, static_cast<int64_t>(value));
  }
  void setPostValue(std::string_view name, bool value);
  const std::string* postValue(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& postValues() const { return fields_; }

  // Adds a file part. Any file part switches the body to multipart/form-data;
  // all plain fields are written before all file parts, each group keeping
  // insertion order.
  void addData(std::string name, std::string data, std::string fileName, std::string contentType);
  // Adds a part with bytes and a content type whose header carries no file
  // name.
  void addDataWithoutFileName(std::string name, std::string data, std::string contentType);
  // Adds a file part whose content is streamed from the local file
  // `sourcePath` when the request is sent.
  void addFile(std::string name, std::string sourcePath, std::string fileName,
               std::string contentType);
  const std::vector<HttpFilePart>& fileParts() const { return files_; }
  bool isMultipart() const { return !files_.empty(); }

  // Builds the body as segments, and its content type, from the fields and
  // file parts (URL-encoded form, or multipart when a file part exists):
  // texts, the local files of streamed parts and the bytes of in-memory
  // parts (borrowed from this request) in their places.
  std::vector<HttpBodySegment> encodeBodySegments(std::string& contentType) const;

  // When set, the reply body goes to `sink` instead of into the response.
  const HttpBodySink& responseBodySink() const { return bodySink_; }
  void setResponseBodySink(HttpBodySink sink) { bodySink_ = std::move(sink); }

  // Longest silence allowed: connecting, or no byte moving either way, for
  // longer than this fails the transfer (-90); a transfer that keeps moving
  // may take longer in all.
  std::chrono::milliseconds timeout() const { return timeout_; }
  void setTimeout(std::chrono::milliseconds t) { timeout_ = t; }

  // False (the default): the request goes out at most once, since the
  // service may have carried it out although no reply came. True only for a
  // request whose second copy does no harm: when its pooled connection
  // closes before any reply byte (a peer ending an idle connection just as
  // it is reused), it goes once more, on a fresh connection.
  bool maySendAgain() const { return maySendAgain_; }
  void setMaySendAgain(bool may) { maySendAgain_ = may; }

  const HttpProxySettings& proxy() const { return proxy_; }
  void setProxy(HttpProxySettings p) { proxy_ = std::move(p); }

  // Certificates of the peer and its host name are always verified against
  // the system store plus these extra authorities (may be null).
  const std::shared_ptr<const TrustedCertificates>& extraTrust() const { return extraTrust_; }
  void setExtraTrust(std::shared_ptr<const TrustedCertificates> t) { extraTrust_ = std::move(t); }

  const HttpProgress& uploadProgress() const { return uploadProgress_; }
  void setUploadProgress(HttpProgress p) { uploadProgress_ = std::move(p); }
  const HttpProgress& downloadProgress() const { return downloadProgress_; }
  void setDownloadProgress(HttpProgress p) { downloadProgress_ = std::move(p); }

  // Cancellation, from any thread. cancel() makes a running or later-started
  // transfer end as cancelled (its failure path runs with the cancelled
  // error). clearDelegatesAndCancel() first withdraws the callbacks, so the
  // request ends without calling anything.
  void cancel();
  void clearDelegatesAndCancel();
  bool isCancelled() const { return cancelled_.load(); }
  bool delegatesCleared() const { return delegatesCleared_.load(); }

  // Called by the transfer running the request so cancel() can wake it.
  void setCancelHook(std::function<void()> hook);

 private:
  std::string url_;
  std::string method_ = "POST";
  std::vector<std::pair<std::string, std::string>> headers_;
  std::vector<std::pair<std::string, std::string>> fields_;
  std::vector<HttpFilePart> files_;
  std::chrono::milliseconds timeout_{60000};
  bool maySendAgain_ = false;
  HttpProxySettings proxy_;
  std::shared_ptr<const TrustedCertificates> extraTrust_;
  HttpProgress uploadProgress_;
  HttpProgress downloadProgress_;
  HttpBodySink bodySink_;

  std::atomic<bool> cancelled_{false};
  std::atomic<bool> delegatesCleared_{false};
  std::mutex hookMutex_;
  std::function<void()> cancelHook_;
};

}  // namespace vx
