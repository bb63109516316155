// One libcurl transfer of an HttpRequest: sets up the easy handle from the
// request (method, headers, body, time-out, proxy, TLS verification with the
// request's extra authorities, gzip decoding, progress), collects the reply
// and tells how the transfer ended.
//
// A request is sent at most once: when a pooled connection closes before any
// reply byte, the transfer ends as a transport failure instead of letting the
// library send the request again (the service may have carried it out),
// unless the request says a second copy does no harm (maySendAgain).
//
// Threading: a transfer is driven by one thread at a time: perform() runs it
// on the calling thread; HttpTransferThread drives it through curl multi.
// The request may be cancelled from any thread: a blocking transfer notices
// within its progress tick, a multi transfer when its thread wakes.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "sdk/HttpBodyReader.h"
#include "sdk/HttpRequest.h"
#include "sdk/HttpResponse.h"

namespace vx {

class HttpEasyTransfer {
 public:
  explicit HttpEasyTransfer(std::shared_ptr<HttpRequest> request);
  ~HttpEasyTransfer();
  HttpEasyTransfer(const HttpEasyTransfer&) = delete;
  HttpEasyTransfer& operator=(const HttpEasyTransfer&) = delete;

  // Runs the transfer on the calling thread and returns how it ended; the
  // reply is in response() when the result is HttpError::None.
  HttpError perform();

  // For the multi driver: the easy handle, and the outcome once curl reports
  // the transfer done with `code`.
  CURL* handle() const { return easy_; }
  HttpError finish(CURLcode code);

  const std::shared_ptr<HttpRequest>& request() const { return request_; }

  // Set by the multi driver before the transfer starts: the bandwidth limit
  // then pauses the transfer instead of waiting on the thread.
  void setDrivenByMulti(bool driven) { drivenByMulti_ = driven; }
  // True while paused for the bandwidth limit.
  bool isPausedForBandwidth() const { return paused_; }
  // Orders the paused transfers: a lower ticket has waited longer since it
  // last moved a piece. A transfer that was resumed but lost the tokens to
  // another before it moved keeps its place.
  uint64_t pauseTicket() const { return pauseTicket_; }
  // Multi driver only: resumes a paused transfer when the limit allows;
  // true when it did.
  bool resumeIfPaused();
  HttpResponse& response() { return response_; }

  // Blocking convenience: runs `request` and fills `response`.
  static HttpError performBlocking(const std::shared_ptr<HttpRequest>& request,
                                   HttpResponse& response);

 private:
  // Takes `bytes` from the bandwidth limit; false when the transfer was
  // paused instead (multi driver only).
  bool throttle(size_t bytes);
  static size_t onWrite(char* data, size_t size, size_t count, void* self);
  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  static int onProgress(void* self, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                        curl_off_t ulNow);
  static CURLcode onSSLContext(CURL* easy, void* sslCtx, void* self);
  static int onPrerequest(void* self, char* peerIP, char* localIP, int peerPort, int localPort);
  static size_t onRead(char* buffer, size_t size, size_t count, void* self);
  static int onSeek(void* self, curl_off_t offset, int origin);

  std::shared_ptr<HttpRequest> request_;
  CURL* easy_ = nullptr;
  curl_slist* headerList_ = nullptr;
  // The body of a request with streamed file parts, read while sending.
  std::unique_ptr<HttpBodyReader> bodyReader_;
  HttpResponse response_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  // Inactivity tracking for the request's time-out (progress callback only).
  std::chrono::steady_clock::time_point lastActivity_;
  curl_off_t lastDownloaded_ = 0;
  curl_off_t lastUploaded_ = 0;
  bool idleTimedOut_ = false;
  // Times the request was about to go out on a connection (see onPrerequest).
  int requestStarts_ = 0;
  bool drivenByMulti_ = false;
  bool paused_ = false;
  bool movedSincePause_ = true;
  uint64_t pauseTicket_ = 0;
};

}  // namespace vx
