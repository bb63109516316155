/*
 * Finds out whether the API server and the push server answer, and tells the user when the proxy
 * is the cause. Both probes block, log their code and return it unchanged. A failed API probe goes
 * on to try the user's proxy directly and writes the outcome into the logger's error tooltip; the
 * push probe leaves the tooltip alone.
 */
#include "app/ServiceProbe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/UIScheduler.h"
#include "foundation/base/Log.h"
#include "foundation/base/StringFormat.h"

namespace vx {

namespace {

// Applies to each address, not to the whole test: a host with two silent addresses can take 2 x
// 3000 ms = 6 s, with the name lookup on top.
constexpr int kProxyConnectTimeoutMs = 3000;

// Whether a TCP connection to host:port opens within the time-out.
bool connects(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    return false;
  }
  bool ok = false;
  for (addrinfo* a = found; a && !ok; a = a->ai_next) {
    const int fd =
        ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    // This address family may be unavailable here while the next address still works.
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int error = 0;
      socklen_t len = sizeof error;
      // poll() also reports a refused connection as ready, so SO_ERROR decides: 0 means connected.
      ok = ::poll(&p, 1, kProxyConnectTimeoutMs) == 1 &&
           ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return ok;
}

}  // namespace

// push_ is built with queue_, so queue_ must stay declared before it.
ServiceProbe::ServiceProbe(MovariAPIClient& client, QVLogger& logger)
    : client_(client),
      logger_(logger),
      queue_("com.movari.probeQueue"),
      push_(client, client.config().pushURL, queue_) {}

ServiceProbe::~ServiceProbe() = default;

int32_t ServiceProbe::apiServerStatus() {
  const int32_t rc = client_.testAPIServerStatus();
  VXLogInfo("network probe: API server %d", rc);
  // A demand for a new sign-in is still an answer from the server, so the proxy needs no test.
  if (rc != kQVSuccess && rc != kQVLoginRequired) reportUnreachableProxy();
  return rc;
}

int32_t ServiceProbe::pushServerStatus() {
  const int64_t userID = client_.userID();
  const int32_t rc = push_.testPushServerStatus(userID);
  VXLogInfo("network probe: push server as user %lld: %d", static_cast<long long>(userID), rc);
  return rc;
}

void ServiceProbe::reportUnreachableProxy() {
  if (!client_.isProxyEnabled()) return;
  const std::string host = client_.proxyIP();
  const int port = client_.proxyPort();
  if (connects(host, port)) {
    logger_.setTooltipText(kTooltipError, kNetworkUnavailable);
    return;
  }
  VXLogError("network probe: the proxy %@:%d cannot be reached", host, port);
  logger_.setTooltipText(kTooltipError, std::string(kNetworkUnavailable) + "\n" +
                                            stringWithFormat(kProxyUnreachableTooltip, host, port));
}

}  // namespace vx
