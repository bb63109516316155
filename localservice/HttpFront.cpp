#include "localservice/HttpFront.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "localservice/Crypto.h"
#include "localservice/GuardedServer.h"
#include "localservice/TextUtil.h"

namespace movari::local {

namespace {

int portOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// The socket of the connection a request came on. httplib does not hand it
// to handlers, so it is found by its two ports among the process's sockets
// (on loopback the pair names exactly one connection end).
int connectionSocket(const httplib::Request& req) {
  if (req.ssl) return SSL_get_fd(req.ssl);
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0') continue;
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (portOf(local) == req.local_port && portOf(peer) == req.remote_port) {
      found = static_cast<int>(fd);
      break;
    }
  }
  closedir(dir);
  return found;
}

// Closes the connection without a reply: the client reads the end of the
// stream where it expects a status line. httplib's own write of the reply
// then fails and it closes the socket.
void dropConnection(const httplib::Request& req) {
  const int fd = connectionSocket(req);
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

bool acceptsGzip(const RecordedRequest& r) {
  return toLower(r.header("accept-encoding")).find("gzip") != std::string::npos;
}

// The content types the httplib library compresses by itself when the
// request accepts gzip or brotli. Compressing those here too would send the
// body encoded twice under two Content-Encoding headers, which a proxy that
// folds repeated headers turns into a body no client can decode.
bool libraryCompresses(const std::string& contentType) {
  // The library compares the header as it is, parameters included.
  if (contentType.rfind("text/", 0) == 0) return contentType != "text/event-stream";
  return contentType == "image/svg+xml" || contentType == "application/javascript" ||
         contentType == "application/json" || contentType == "application/xml" ||
         contentType == "application/xhtml+xml";
}

bool gzip(const std::string& in, std::string& out) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  out.resize(deflateBound(&zs, in.size()) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return rc == Z_STREAM_END;
}

// Bytes that no JSON reader accepts, with a fixed prefix so a log shows why.
std::string garbage() { return "<html>\x01\x02 garbled " + crypto::randomBytes(24); }

RecordedRequest basics(const httplib::Request& req, const std::string& scheme) {
  RecordedRequest r;
  r.scheme = scheme;
  r.method = req.method;
  r.path = req.path;
  for (const auto& [name, value] : req.headers) r.headers[toLower(name)] = value;
  for (const auto& [name, value] : req.params) r.query[name] = value;
  return r;
}

// Reads the whole body into `r`; false when it could not (the connection
// failed or the body passed its limit).
bool readBody(const httplib::Request& req, const httplib::ContentReader& reader,
              RecordedRequest& r) {
  if (req.is_multipart_form_data()) {
    const bool ok = reader(
        [&](const httplib::MultipartFormData& f) {
          r.parts.push_back({f.name, f.filename, f.content_type, {}});
          return true;
        },
        [&](const char* data, size_t n) {
          if (!r.parts.empty()) r.parts.back().content.append(data, n);
          return true;
        });
    for (const auto& p : r.parts) {
      if (p.fileName.empty()) r.form[p.name] = p.content;
    }
    return ok;
  }
  const bool ok = reader([&](const char* data, size_t n) {
    r.body.append(data, n);
    return true;
  });
  if (toLower(r.header("content-type")).rfind("application/x-www-form-urlencoded", 0) == 0) {
    httplib::Params params;
    httplib::detail::parse_query_text(r.body, params);
    for (const auto& [name, value] : params) r.form[name] = value;
  }
  return ok;
}

// The declared body length, when the request declares one.
std::optional<uint64_t> declaredLength(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return std::nullopt;
  const std::string text = req.get_header_value("Content-Length");
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0) return std::nullopt;
  return static_cast<uint64_t>(v);
}

// 413 and the end of the connection: the rest of the body is never read.
void refuseTooLarge(httplib::Response& res) {
  closeConnectionAfterReply();
  res.status = 413;
  res.set_header("Connection", "close");
  res.set_content("Payload Too Large", "text/plain");
}

// The request body handed to a streamed route, read at most once.
class HttplibBodyReader : public BodyReader {
 public:
  HttplibBodyReader(const httplib::Request& req, const httplib::ContentReader& reader)
      : req_(req), reader_(reader) {}

  bool isMultipart() const override { return req_.is_multipart_form_data(); }

  bool read(const BodySink& sink) const override {
    if (used_ || isMultipart()) return false;
    used_ = true;
    return reader_([&sink](const char* data, size_t n) { return sink(data, n); });
  }

  bool readParts(const PartStart& start, const BodySink& sink) const override {
    if (used_ || !isMultipart()) return false;
    used_ = true;
    return reader_(
        [&](const httplib::MultipartFormData& f) {
          PartHeader header{f.name, f.filename, f.content_type};
          seen_.push_back(header);
          return start(header);
        },
        [&sink](const char* data, size_t n) { return sink(data, n); });
  }

  // Reads what no handler read, so the connection stays in step.
  void drain() const {
    if (used_) return;
    if (isMultipart()) {
      readParts([](const PartHeader&) { return true; }, [](const char*, size_t) { return true; });
    } else {
      read([](const char*, size_t) { return true; });
    }
  }

  const std::vector<PartHeader>& seen() const { return seen_; }

 private:
  const httplib::Request& req_;
  const httplib::ContentReader& reader_;
  mutable bool used_ = false;
  mutable std::vector<PartHeader> seen_;
};

}  // namespace

HttpFront::HttpFront(RequestLog& log, FaultInjector& faults) : log_(log), faults_(faults) {}

HttpFront::~HttpFront() { stop(); }

void HttpFront::route(const std::string& path, RouteHandler handler) {
  routes_[path] = std::move(handler);
}

void HttpFront::routePrefix(const std::string& prefix, RouteHandler handler) {
  prefixRoutes_[prefix] = std::move(handler);
}

void HttpFront::setAdminHandler(RouteHandler handler) { admin_ = std::move(handler); }

void HttpFront::routeStreamed(const std::string& prefix, StreamedRouteFilter accepts,
                              StreamedRouteHandler handler) {
  streamedRoutes_.push_back({prefix, std::move(accepts), std::move(handler)});
}

void HttpFront::limitBody(const std::string& prefix, const std::string& command, uint64_t bytes) {
  bodyLimits_.push_back({prefix, command, bytes});
}

uint64_t HttpFront::bodyLimitFor(const RecordedRequest& request) const {
  if (request.path.rfind("/admin/", 0) != 0 && streamedRouteFor(request)) return kNoBodyLimit;
  const BodyLimit* best = nullptr;
  for (const auto& limit : bodyLimits_) {
    if (request.path.rfind(limit.prefix, 0) != 0) continue;
    if (!limit.command.empty() && limit.command != request.command()) continue;
    if (!best || limit.prefix.size() > best->prefix.size() ||
        (limit.prefix.size() == best->prefix.size() && !limit.command.empty())) {
      best = &limit;
    }
  }
  return best ? best->bytes : kDefaultBodyLimit;
}

const HttpFront::StreamedRoute* HttpFront::streamedRouteFor(const RecordedRequest& request) const {
  for (const auto& route : streamedRoutes_) {
    if (request.path.rfind(route.prefix, 0) == 0 && (!route.accepts || route.accepts(request))) {
      return &route;
    }
  }
  return nullptr;
}

void HttpFront::install(httplib::Server& server, const std::string& scheme) {
  auto plain = [this, scheme](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r = basics(req, scheme);
    serve(req, res, r);
  };
  auto withBody = [this, scheme](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) {
    RecordedRequest r = basics(req, scheme);
    // A body over its route's limit is refused by its declared length, before
    // a byte of it is read.
    const auto length = declaredLength(req);
    if (length && *length > bodyLimitFor(r)) {
      refuseTooLarge(res);
      return;
    }
    if (streamedRouteFor(r)) {
      const HttplibBodyReader body(req, reader);
      serve(req, res, r, &body);
      body.drain();
      return;
    }
    if (!readBody(req, reader, r)) {
      // A chunked body that passed the limit, or a connection that failed
      // in the middle of the body: nothing is served.
      if (bodyLimitReached()) {
        refuseTooLarge(res);
      } else {
        closeConnectionAfterReply();
        res.status = 400;
      }
      return;
    }
    serve(req, res, r);
  };
  // A client that waits for "100 Continue" before sending a large body gets
  // the refusal instead, and sends nothing.
  server.set_expect_100_continue_handler(
      [this, scheme](const httplib::Request& req, httplib::Response& res) {
        const auto length = declaredLength(req);
        if (length && *length > bodyLimitFor(basics(req, scheme))) {
          refuseTooLarge(res);
          return 413;
        }
        return 100;
      });
  server.Get(".*", plain);
  server.Delete(".*", plain);
  server.Post(".*", withBody);
  server.Put(".*", withBody);
}

Reply HttpFront::dispatch(const RecordedRequest& request, const BodyReader* body) const {
  if (body) {
    if (const StreamedRoute* route = streamedRouteFor(request))
      return route->handler(request, *body);
  }
  if (auto it = routes_.find(request.path); it != routes_.end()) return it->second(request);
  const RouteHandler* best = nullptr;
  size_t bestLength = 0;
  for (const auto& [prefix, handler] : prefixRoutes_) {
    if (request.path.rfind(prefix, 0) == 0 && prefix.size() >= bestLength) {
      best = &handler;
      bestLength = prefix.size();
    }
  }
  if (best) return (*best)(request);
  return Reply::text(404, "Not Found");
}

void HttpFront::serve(const httplib::Request& req, httplib::Response& res, RecordedRequest& request,
                      const BodyReader* streamBody) {
  if (request.path.rfind("/admin/", 0) == 0) {
    Reply reply = admin_ ? admin_(request) : Reply::text(404, "Not Found");
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    res.set_content(reply.body, reply.contentType.c_str());
    return;
  }

  const size_t index = log_.add(request);
  const std::optional<Fault> fault = faults_.take(request);
  if (fault && fault->delayMs > 0) faults_.sleepFor(fault->delayMs);
  if (fault && fault->whileHeld) fault->whileHeld(request);
  const bool replaces =
      fault && (fault->status != 0 || !fault->headers.empty() || fault->body.has_value());
  const bool handled = !fault || fault->handleFirst || !(fault->dropConnection || replaces);

  Reply reply;
  if (handled) reply = dispatch(request, streamBody);
  if (const auto* streamed = dynamic_cast<const HttplibBodyReader*>(streamBody)) {
    if (!handled && !(fault && fault->dropConnection)) streamed->drain();
    std::vector<RecordedRequest::Part> parts;
    for (const auto& h : streamed->seen()) parts.push_back({h.name, h.fileName, h.contentType, {}});
    if (!parts.empty()) log_.setParts(index, std::move(parts));
  }
  if (fault && fault->dropConnection) {
    dropConnection(req);
    log_.setStatus(index, 0);
    res.status = 500;
    return;
  }
  if (replaces) {
    Reply injected;
    injected.status = fault->status != 0 ? fault->status : 200;
    for (const auto& [name, value] : fault->headers) injected.setHeader(name, value);
    injected.body = fault->body.value_or(std::string());
    reply = std::move(injected);
  }
  if (fault && fault->garbledBody) {
    reply.body = garbage();
    reply.stream.reset();
  }
  if (reply.stream) {
    // Produced on demand, never compressed: whole-file downloads.
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    log_.setStatus(index, reply.status);
    auto stream = reply.stream;
    const bool cut = fault && fault->shortBody;
    const uint64_t limit = cut ? stream->length / 2 : stream->length;
    res.set_content_provider(
        static_cast<size_t>(stream->length), reply.contentType.c_str(),
        [stream, limit](size_t offset, size_t length, httplib::DataSink& sink) {
          if (offset >= limit) return false;
          const uint64_t n = std::min<uint64_t>(length, limit - offset);
          const bool ok = stream->produce(
              offset, n, [&sink](const char* d, size_t k) { return sink.write(d, k); });
          return ok && n == length;
        });
    return;
  }

  std::string body = std::move(reply.body);
  std::string compressed;
  // Raw bytes (chunks) do not shrink: they go out as they are.
  if (!body.empty() && acceptsGzip(request) && reply.contentType != "application/octet-stream" &&
      !libraryCompresses(reply.contentType) && gzip(body, compressed)) {
    body = std::move(compressed);
    reply.setHeader("Content-Encoding", "gzip");
  }
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  log_.setStatus(index, reply.status);

  if (fault && fault->shortBody) {
    // Announce the whole length, send the first half, then give up: the
    // client sees the connection end in the middle of the body.
    auto content = std::make_shared<std::string>(std::move(body));
    const size_t total = std::max<size_t>(content->size(), 2);
    res.set_content_provider(total, reply.contentType.c_str(),
                             [content](size_t, size_t, httplib::DataSink& sink) {
                               sink.write(content->data(), content->size() / 2);
                               return false;
                             });
    return;
  }
  res.set_content(body, reply.contentType.c_str());
}

bool HttpFront::start(const Listen& listen, std::string& error) {
  stop();
  const int threads = std::max(2, listen.workerThreads);
  ConnectionLimits limits;
  limits.headTimeoutMs = listen.headTimeoutMs;
  // Slow heads may hold a quarter of the workers; the rest keep serving.
  limits.slowHeadSlots = std::max(1, threads / 4);
  auto limitsFor = [&](const std::string& scheme) {
    ConnectionLimits l = limits;
    l.bodyLimit = [this, scheme](const httplib::Request& req) {
      return bodyLimitFor(basics(req, scheme));
    };
    return l;
  };
  auto prepare = [&](httplib::Server& server, const std::string& scheme) {
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server.set_keep_alive_timeout(2);
    // Like a production front end, a connection serves many requests: the
    // library's default closes it after every fifth, and a client moving
    // many small files would connect again every few files.
    server.set_keep_alive_max_count(1000);
    // A reply goes out as two writes (head, then body). With Nagle's
    // algorithm on, the body waits for the client's delayed ACK of the
    // head, about 40 ms per reply with a body, as no production web server
    // would make a client wait.
    server.set_tcp_nodelay(true);
    const auto io = std::chrono::milliseconds(listen.ioTimeoutMs);
    server.set_read_timeout(io);
    server.set_write_timeout(io);
    // httplib's default also sets SO_REUSEPORT, which lets a second service
    // share a busy port silently; reusing a port in TIME_WAIT is all we want.
    server.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    install(server, scheme);
  };
  auto bind = [](httplib::Server& server, int wanted) {
    return bindGuarded(server, "127.0.0.1", wanted);
  };

  http_ = makeGuardedServer(limitsFor("http"));
  prepare(*http_, "http");
  httpPort_ = bind(*http_, listen.httpPort);
  if (httpPort_ <= 0) {
    error = "cannot listen on 127.0.0.1 port " + std::to_string(listen.httpPort);
    http_.reset();
    httpPort_ = 0;
    return false;
  }
  if (listen.https) {
    auto ssl = makeGuardedTlsServer(listen.certPath, listen.keyPath, limitsFor("https"));
    if (!ssl) {
      error = "cannot load the TLS certificate " + listen.certPath;
      stop();
      return false;
    }
    prepare(*ssl, "https");
    httpsPort_ = bind(*ssl, listen.httpsPort);
    if (httpsPort_ <= 0) {
      error = "cannot listen on 127.0.0.1 port " + std::to_string(listen.httpsPort);
      httpsPort_ = 0;
      stop();
      return false;
    }
    https_ = std::move(ssl);
  }
  faults_.reset();
  httpThread_ = std::thread([server = http_.get()] { server->listen_after_bind(); });
  if (https_) httpsThread_ = std::thread([server = https_.get()] { server->listen_after_bind(); });
  // httplib's stop() does nothing before its loop runs, so start() returns
  // only once both loops are running (a stop right after start would hang).
  for (int i = 0; i < 5000; ++i) {
    if (http_->is_running() && (!https_ || https_->is_running())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void HttpFront::stop() {
  faults_.interrupt();
  if (http_) http_->stop();
  if (https_) https_->stop();
  if (httpThread_.joinable()) httpThread_.join();
  if (httpsThread_.joinable()) httpsThread_.join();
  http_.reset();
  https_.reset();
  httpPort_ = 0;
  httpsPort_ = 0;
}

}  // namespace movari::local
