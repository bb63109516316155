// httplib servers (plain and TLS) whose connections are served by our own
// loop, so that a connection cannot hold a worker thread for long without
// sending a request, and a request cannot send more body than its route
// takes.
//
// What the loop adds to httplib's own (whose keep-alive time-out and count,
// read and write time-outs it uses as they are set on the server):
//   - a deadline for the request head (the TLS handshake included), counted
//     from the moment the connection waits for the request: a head that
//     dribbles in byte by byte is dropped when the deadline passes;
//   - few slow heads: a head not complete after a short grace needs one of
//     a few slots to go on waiting, so slow clients never occupy more than
//     that many workers and the others keep serving;
//   - a cap on the bytes of a head;
//   - a cap on the bytes of a body, per request (`bodyLimit`): reads past
//     it fail, and the handler answers 413 and closes the connection;
//   - a reply after which the connection is closed says so
//     ("Connection: close"), so a client never sends its next request into
//     a connection the service is closing (the servers' post-routing handler
//     is used for that: set no other);
//   - a listen queue as deep as the system allows (bindGuarded): a client
//     that opens many connections at once has each of them taken, rather
//     than some refused or reset while the service is busy.
//
// Threading: each connection is served on one worker thread; the functions
// below act on the connection of the calling worker thread.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace httplib {
class Server;
struct Request;
}  // namespace httplib

namespace movari::local {

inline constexpr uint64_t kNoBodyLimit = std::numeric_limits<uint64_t>::max();

struct ConnectionLimits {
  int headTimeoutMs = 5000;
  int slowHeadGraceMs = 1000;
  int slowHeadSlots = 4;
  size_t maxHeadBytes = 64 * 1024;
  // The body bytes a request may send (its head is complete when this is
  // asked); null: no limit.
  std::function<uint64_t(const httplib::Request&)> bodyLimit;
};

std::unique_ptr<httplib::Server> makeGuardedServer(const ConnectionLimits& limits);
// Null when the certificate or key cannot be loaded.
std::unique_ptr<httplib::Server> makeGuardedTlsServer(const std::string& certPath,
                                                      const std::string& keyPath,
                                                      const ConnectionLimits& limits);
// Binds a server made above to `host`:`port` (0: any free port) and deepens
// its listen queue. Returns the port, or -1 when the port cannot be had or
// the queue cannot be deepened (the server is then not listening usefully
// and must not be started).
int bindGuarded(httplib::Server& server, const std::string& host, int port);

// For route handlers, on the thread serving the request:
// the connection is closed after this reply (part of the body is unread);
// the reply says so.
void closeConnectionAfterReply();
// True when a read of this request's body stopped at its limit.
bool bodyLimitReached();

}  // namespace movari::local
