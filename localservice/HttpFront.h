// The HTTP side of the service: a plain listener and an HTTPS listener on
// 127.0.0.1 (cpp-httplib), one routing table for both. Every request is
// turned into a RecordedRequest, logged, run through the fault injector and
// handed to the route of its path; the reply is gzip-compressed when the
// request accepts gzip.
//
// Routes are registered before start() and not changed while serving. The
// admin handler sees every path under "/admin/": those requests are neither
// logged nor faulted. Handlers run on the listeners' worker threads.
//
// Resource bounds (see GuardedServer.h): a request head has a deadline and
// a size cap; a body larger than its route's limit (limitBody; 1 MB unless
// set) is refused with 413 before it is read (by its Content-Length, or as
// soon as a chunked body passes the limit) and the connection is closed.
// Streamed routes take bodies of any size: they go to disk.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "localservice/FaultInjector.h"
#include "localservice/LocalService.h"
#include "localservice/Reply.h"
#include "localservice/RequestLog.h"
#include "localservice/StreamedBody.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace movari::local {

using RouteHandler = std::function<Reply(const RecordedRequest&)>;
// A route that reads the request body itself, piece by piece (large uploads):
// the RecordedRequest carries no body or parts.
using StreamedRouteHandler = std::function<Reply(const RecordedRequest&, const BodyReader&)>;
using StreamedRouteFilter = std::function<bool(const RecordedRequest&)>;

class HttpFront {
 public:
  HttpFront(RequestLog& log, FaultInjector& faults);
  ~HttpFront();
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  // A handler for one exact path (any method).
  void route(const std::string& path, RouteHandler handler);
  // A handler for every path below a prefix, used when no exact route fits;
  // the longest matching prefix wins.
  void routePrefix(const std::string& prefix, RouteHandler handler);
  void setAdminHandler(RouteHandler handler);
  // A streamed route for POST and PUT requests below `prefix` that `accepts`
  // (it sees path and headers only); checked before the other routes. The
  // request is logged and faulted like any other; its multipart part headers
  // are logged after the handler ran.
  void routeStreamed(const std::string& prefix, StreamedRouteFilter accepts,
                     StreamedRouteHandler handler);
  // The largest body the requests below `prefix` may send (of the legacy
  // command `command` only, when not empty); the longest matching prefix
  // wins, a command's own limit before its path's.
  void limitBody(const std::string& prefix, const std::string& command, uint64_t bytes);
  static constexpr uint64_t kDefaultBodyLimit = 1024 * 1024;
  // The limit that applies to a request (no limit for a streamed route).
  uint64_t bodyLimitFor(const RecordedRequest& request) const;

  struct Listen {
    int httpPort = 0;   // 0: any free port
    int httpsPort = 0;  // 0: any free port
    bool https = false;
    std::string certPath;
    std::string keyPath;
    int workerThreads = 24;
    // The time a request head (and a TLS handshake) may take.
    int headTimeoutMs = 5000;
    // Body read and reply write idle limits.
    int ioTimeoutMs = 5000;
  };
  bool start(const Listen& listen, std::string& error);
  void stop();

  int httpPort() const { return httpPort_; }
  int httpsPort() const { return httpsPort_; }

 private:
  void install(httplib::Server& server, const std::string& scheme);
  struct StreamedRoute {
    std::string prefix;
    StreamedRouteFilter accepts;
    StreamedRouteHandler handler;
  };
  const StreamedRoute* streamedRouteFor(const RecordedRequest& request) const;
  void serve(const httplib::Request& req, httplib::Response& res, RecordedRequest& request,
             const BodyReader* body = nullptr);
  Reply dispatch(const RecordedRequest& request, const BodyReader* body = nullptr) const;

  RequestLog& log_;
  FaultInjector& faults_;
  std::map<std::string, RouteHandler> routes_;
  std::map<std::string, RouteHandler> prefixRoutes_;
  RouteHandler admin_;
  std::vector<StreamedRoute> streamedRoutes_;
  struct BodyLimit {
    std::string prefix;
    std::string command;
    uint64_t bytes = 0;
  };
  std::vector<BodyLimit> bodyLimits_;
  std::unique_ptr<httplib::Server> http_;
  std::unique_ptr<httplib::Server> https_;
  std::thread httpThread_;
  std::thread httpsThread_;
  int httpPort_ = 0;
  int httpsPort_ = 0;
};

}  // namespace movari::local
