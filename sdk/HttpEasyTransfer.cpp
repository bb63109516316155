#include "sdk/HttpEasyTransfer.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <thread>

#include "foundation/base/Log.h"
#include "sdk/HttpBandwidthLimit.h"

namespace vx {

namespace {

void globalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Hands out the pause tickets of all transfers, in the order they pause.
std::atomic<uint64_t> nextPauseTicket{1};

std::string trim(std::string s) {
  size_t b = 0;
  while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  size_t e = s.size();
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

}  // namespace

HttpEasyTransfer::HttpEasyTransfer(std::shared_ptr<HttpRequest> request)
    : request_(std::move(request)) {
  globalInitOnce();
  easy_ = curl_easy_init();
  if (!easy_) return;
  const HttpRequest& r = *request_;

  curl_easy_setopt(easy_, CURLOPT_URL, r.url().c_str());
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorBuffer_);
  // The time-out bounds silence, not the whole transfer: a large chunk or
  // file on a slow link may take longer than the time-out as long as bytes
  // keep moving (see onProgress). Connecting is bounded by it as a whole.
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.timeout().count()));
  lastActivity_ = std::chrono::steady_clock::now();
  // Ask for and inflate gzip/deflate bodies.
  curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");
  // Under a bandwidth limit received bytes come in pieces of about a slice
  // (libcurl takes 1 KiB to 16 KiB here), so one piece does not put the
  // bucket so far into debt that the other transfers fall silent.
  if (const int64_t slice = HttpBandwidthLimit::sliceBytes(); slice > 0) {
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE,
                     static_cast<long>(std::clamp<int64_t>(slice, 1024, 16384)));
  }

  // The peer's certificate and its host name are always checked; extra
  // authorities come from configuration, on top of the system store.
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
  if (r.extraTrust()) {
    curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, &HttpEasyTransfer::onSSLContext);
    curl_easy_setopt(easy_, CURLOPT_SSL_CTX_DATA, this);
  }

  const HttpProxySettings& p = r.proxy();
  if (p.enabled) {
    curl_easy_setopt(easy_, CURLOPT_PROXY, p.host.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROXYPORT, static_cast<long>(p.port));
    if (p.type == HttpProxyType::Http) {
      curl_easy_setopt(easy_, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    } else if (p.type == HttpProxyType::Socks5) {
      curl_easy_setopt(easy_, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_SOCKS5_HOSTNAME));
    }
    if (!p.user.empty()) {
      curl_easy_setopt(easy_, CURLOPT_PROXYUSERNAME, p.user.c_str());
      curl_easy_setopt(easy_, CURLOPT_PROXYPASSWORD, p.password.c_str());
    }
  } else if (p.direct) {
    // An empty proxy is libcurl's "none": without it libcurl would take one
    // from http_proxy, https_proxy or all_proxy.
    curl_easy_setopt(easy_, CURLOPT_PROXY, "");
  }

  for (const auto& [name, value] : r.headers()) {
    // curl drops "Name:" with nothing after the colon; "Name;" sends the
    // header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headerList_ = curl_slist_append(headerList_, line.c_str());
  }
  // The service does not answer "100 Continue"; send bodies at once.
  headerList_ = curl_slist_append(headerList_, "Expect:");

  if (r.requestMethod() == "GET") {
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  } else {
    std::string contentType;
    // Every body is handed over through the read callback, file parts read
    // from disk while sending (never loaded whole) and in-memory parts read
    // from the request that holds them (never copied), so the bandwidth
    // limit sees every byte sent. request_ outlives the reader.
    bodyReader_ = std::make_unique<HttpBodyReader>(r.encodeBodySegments(contentType));
    if (!bodyReader_->ok()) {
      curl_easy_cleanup(easy_);
      easy_ = nullptr;
      return;
    }
    curl_easy_setopt(easy_, CURLOPT_POST, 1L);
    curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &HttpEasyTransfer::onRead);
    curl_easy_setopt(easy_, CURLOPT_READDATA, this);
    curl_easy_setopt(easy_, CURLOPT_SEEKFUNCTION, &HttpEasyTransfer::onSeek);
    curl_easy_setopt(easy_, CURLOPT_SEEKDATA, this);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(bodyReader_->size()));
    std::string ct = "Content-Type: " + contentType;
    headerList_ = curl_slist_append(headerList_, ct.c_str());
    if (r.requestMethod() != "POST") {
      curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, r.requestMethod().c_str());
    }
  }
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_);

  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &HttpEasyTransfer::onWrite);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &HttpEasyTransfer::onHeader);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  // A request goes out once. libcurl sends a request again on a fresh
  // connection when a pooled one closes before any reply byte; the service
  // may have carried out the first one (a folder created, a file deleted),
  // and the second would then be refused as a duplicate, so the caller would
  // hear the wrong outcome. The second start is refused instead: the caller
  // hears "no reply" (-90), as when the same happens on a connection of its
  // own. Pooling stays for every request (see onPrerequest).
  curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &HttpEasyTransfer::onPrerequest);
  curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this);
  curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &HttpEasyTransfer::onProgress);
  curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
}

HttpEasyTransfer::~HttpEasyTransfer() {
  if (easy_) curl_easy_cleanup(easy_);
  if (headerList_) curl_slist_free_all(headerList_);
}

HttpError HttpEasyTransfer::perform() {
  if (!easy_) return HttpError::Transport;
  if (request_->isCancelled()) return HttpError::Cancelled;
  return finish(curl_easy_perform(easy_));
}

HttpError HttpEasyTransfer::performBlocking(const std::shared_ptr<HttpRequest>& request,
                                            HttpResponse& response) {
  HttpEasyTransfer transfer(request);
  HttpError err = transfer.perform();
  if (err == HttpError::None) response = std::move(transfer.response());
  return err;
}

HttpError HttpEasyTransfer::finish(CURLcode code) {
  if (request_->isCancelled()) return HttpError::Cancelled;
  if (idleTimedOut_) {
    VXLogError("request timed out: no data moved for %lld ms",
               static_cast<long long>(request_->timeout().count()));
    return HttpError::Transport;
  }
  if (code != CURLE_OK) {
    // The library's text names the failure; it carries no credentials.
    VXLogError("request failed: %@ (%d)", curl_easy_strerror(code), static_cast<int>(code));
    return HttpError::Transport;
  }
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  response_.status = static_cast<int32_t>(status);
  return HttpError::None;
}

bool HttpEasyTransfer::throttle(size_t bytes) {
  if (HttpBandwidthLimit::tryTake(static_cast<int64_t>(bytes))) {
    movedSincePause_ = true;
    return true;
  }
  if (drivenByMulti_) {
    // The shared thread goes on with the other transfers; it resumes this
    // one when the bucket has tokens again and its turn has come.
    if (movedSincePause_) pauseTicket_ = nextPauseTicket.fetch_add(1);
    movedSincePause_ = false;
    paused_ = true;
    lastActivity_ = std::chrono::steady_clock::now();
    return false;
  }
  // A blocking transfer owns its thread: wait there in short steps, so a
  // cancel still ends it promptly.
  while (!HttpBandwidthLimit::tryTake(static_cast<int64_t>(bytes))) {
    if (request_->isCancelled()) return true;  // the progress check aborts it
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(HttpBandwidthLimit::waitHint(),
                                                                    std::chrono::milliseconds(50)));
  }
  lastActivity_ = std::chrono::steady_clock::now();
  return true;
}

bool HttpEasyTransfer::resumeIfPaused() {
  if (!paused_ || HttpBandwidthLimit::waitHint().count() > 0) return false;
  paused_ = false;
  lastActivity_ = std::chrono::steady_clock::now();
  curl_easy_pause(easy_, CURLPAUSE_CONT);
  return true;
}

size_t HttpEasyTransfer::onWrite(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<HttpEasyTransfer*>(self);
  if (!t->throttle(size * count)) return CURL_WRITEFUNC_PAUSE;
  if (const HttpBodySink& sink = t->request_->responseBodySink()) {
    return sink(data, size * count) ? size * count : 0;  // 0 aborts the transfer
  }
  t->response_.body.append(data, size * count);
  return size * count;
}

size_t HttpEasyTransfer::onHeader(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<HttpEasyTransfer*>(self);
  std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: an interim reply (100, a proxy's CONNECT answer) or
    // the final one; keep only the headers of the last.
    t->response_.headers.clear();
    return size * count;
  }
  auto colon = line.find(':');
  if (colon == std::string::npos) return size * count;
  t->response_.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  return size * count;
}

int HttpEasyTransfer::onProgress(void* self, curl_off_t dlTotal, curl_off_t dlNow,
                                 curl_off_t ulTotal, curl_off_t ulNow) {
  auto* t = static_cast<HttpEasyTransfer*>(self);
  if (t->request_->isCancelled()) return 1;  // aborts the transfer
  const auto now = std::chrono::steady_clock::now();
  // Waiting for the bandwidth limit is not silence.
  if (t->paused_) t->lastActivity_ = now;
  if (dlNow != t->lastDownloaded_ || ulNow != t->lastUploaded_) {
    t->lastDownloaded_ = dlNow;
    t->lastUploaded_ = ulNow;
    t->lastActivity_ = now;
  } else if (now - t->lastActivity_ > t->request_->timeout()) {
    t->idleTimedOut_ = true;
    return 1;
  }
  auto report = [](const HttpProgress& p, curl_off_t now, curl_off_t total) {
    if (p.bytes) p.bytes(static_cast<int64_t>(now), static_cast<int64_t>(total));
    if (p.fraction && total > 0) p.fraction(static_cast<double>(now) / static_cast<double>(total));
  };
  report(t->request_->uploadProgress(), ulNow, ulTotal);
  report(t->request_->downloadProgress(), dlNow, dlTotal);
  return 0;
}

int HttpEasyTransfer::onPrerequest(void* self, char*, char*, int, int) {
  auto* t = static_cast<HttpEasyTransfer*>(self);
  // Called once per request about to go out on a connection. This transfer
  // sets up nothing that needs a second round (no redirects followed, no
  // multi-step authentication, no "100 Continue"), so a second call is the
  // library resending a request whose pooled connection died unanswered.
  // A request that may go again goes at most twice in all.
  if (++t->requestStarts_ > (t->request_->maySendAgain() ? 2 : 1)) {
    VXLogError("connection closed without a reply; the request is not sent again");
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

size_t HttpEasyTransfer::onRead(char* buffer, size_t size, size_t count, void* self) {
  auto* t = static_cast<HttpEasyTransfer*>(self);
  // Asks for the piece curl offers room for, at most a slice under a limit;
  // what the reader gives may be less, the difference is a small advance on
  // the next piece.
  size_t want = size * count;
  if (const int64_t slice = HttpBandwidthLimit::sliceBytes(); slice > 0) {
    want = std::min(want, static_cast<size_t>(slice));
  }
  if (!t->throttle(want)) return CURL_READFUNC_PAUSE;
  const int64_t n = t->bodyReader_->read(buffer, want);
  return n < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(n);
}

int HttpEasyTransfer::onSeek(void* self, curl_off_t offset, int origin) {
  auto* t = static_cast<HttpEasyTransfer*>(self);
  // curl rewinds only to send a body again, which onPrerequest refuses.
  if (origin != SEEK_SET || !t->bodyReader_->seek(static_cast<int64_t>(offset))) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  return CURL_SEEKFUNC_OK;
}

CURLcode HttpEasyTransfer::onSSLContext(CURL*, void* sslCtx, void* self) {
  auto* t = static_cast<HttpEasyTransfer*>(self);
  if (t->request_->extraTrust()) t->request_->extraTrust()->addToSSLContext(sslCtx);
  return CURLE_OK;
}

}  // namespace vx
