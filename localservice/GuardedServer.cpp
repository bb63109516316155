#include "localservice/GuardedServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <type_traits>

namespace movari::local {

namespace {

using Clock = std::chrono::steady_clock;

// What the connections of one server share: the limits and the count of
// slow heads.
struct GuardState {
  explicit GuardState(ConnectionLimits l) : limits(std::move(l)) {}
  bool takeSlowSlot() {
    int n = slowHeads.load();
    while (n < limits.slowHeadSlots) {
      if (slowHeads.compare_exchange_weak(n, n + 1)) return true;
    }
    return false;
  }
  void giveSlowSlot() { --slowHeads; }

  const ConnectionLimits limits;
  std::atomic<int> slowHeads{0};
};

void addressOf(const sockaddr_storage& a, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (a.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(a);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    port = ntohs(in.sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    port = ntohs(in6.sin6_port);
  }
  ip = text;
}

// One connection as httplib's request parser sees it: a non-blocking socket
// (TLS on top when `ssl` is set) read through a small buffer, with the head
// deadline and the body cap of the current request.
class GuardedStream final : public httplib::Stream {
 public:
  GuardedStream(int fd, GuardState& state, int readTimeoutMs, int writeTimeoutMs)
      : fd_(fd), state_(state), readTimeoutMs_(readTimeoutMs), writeTimeoutMs_(writeTimeoutMs) {
    const int flags = fcntl(fd_, F_GETFL, 0);
    if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  }
  ~GuardedStream() override { releaseSlot(); }

  void attachTls(SSL* ssl) { ssl_ = ssl; }

  // A new request begins: its head has the whole head time-out, counted
  // from now (the wait for its first byte included).
  void startHead() {
    releaseSlot();
    head_ = true;
    headFailed_ = false;
    headBytes_ = 0;
    const auto now = Clock::now();
    headDeadline_ = now + std::chrono::milliseconds(state_.limits.headTimeoutMs);
    graceEnd_ = now + std::chrono::milliseconds(state_.limits.slowHeadGraceMs);
  }
  // The head is parsed: from here on bytes are the body.
  void headDone(const httplib::Request& req) {
    releaseSlot();
    head_ = false;
    bodyRead_ = 0;
    limitReached_ = false;
    bodyLimit_ = state_.limits.bodyLimit ? state_.limits.bodyLimit(req) : kNoBodyLimit;
  }
  void requestDone() { releaseSlot(); }

  bool handshake() {
    for (;;) {
      ERR_clear_error();
      const int rc = SSL_accept(ssl_);
      if (rc == 1) return true;
      const int err = SSL_get_error(ssl_, rc);
      if (err == SSL_ERROR_WANT_READ) {
        if (!wait(POLLIN)) return false;
      } else if (err == SSL_ERROR_WANT_WRITE) {
        if (!wait(POLLOUT)) return false;
      } else {
        return false;
      }
    }
  }

  // Waits for the first byte of the next request, at most `idleMs`.
  bool waitForRequest(int idleMs) {
    if (begin_ < end_ || (ssl_ && SSL_pending(ssl_) > 0)) return true;
    return wait(POLLIN, Clock::now() + std::chrono::milliseconds(idleMs));
  }

  bool mustClose() const { return closeAfterReply_ || headFailed_ || limitReached_; }
  void closeAfterReply() { closeAfterReply_ = true; }
  bool limitReached() const { return limitReached_; }

  // ---- httplib::Stream ----
  bool is_readable() const override {
    if (begin_ < end_ || (ssl_ && SSL_pending(ssl_) > 0)) return true;
    return const_cast<GuardedStream*>(this)->wait(POLLIN);
  }
  bool is_writable() const override { return const_cast<GuardedStream*>(this)->wait(POLLOUT); }

  ssize_t read(char* ptr, size_t size) override {
    if (size == 0) return 0;
    if (!head_) {
      if (bodyRead_ >= bodyLimit_) {
        limitReached_ = true;
        return -1;
      }
      size = static_cast<size_t>(std::min<uint64_t>(size, bodyLimit_ - bodyRead_));
    }
    if (begin_ == end_) {
      const ssize_t n = fill();
      if (n <= 0) return n;
    }
    const size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_ + begin_, n);
    begin_ += n;
    if (head_) {
      headBytes_ += n;
      if (headBytes_ > state_.limits.maxHeadBytes) {
        headFailed_ = true;
        return -1;
      }
    } else {
      bodyRead_ += n;
    }
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    for (;;) {
      if (ssl_) {
        ERR_clear_error();
        size_t written = 0;
        const int rc = SSL_write_ex(ssl_, ptr, size, &written);
        if (rc == 1) return static_cast<ssize_t>(written);
        const int err = SSL_get_error(ssl_, rc);
        if (err == SSL_ERROR_WANT_WRITE) {
          if (!wait(POLLOUT)) return -1;
        } else if (err == SSL_ERROR_WANT_READ) {
          if (!wait(POLLIN)) return -1;
        } else {
          return -1;
        }
        continue;
      }
      const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (!wait(POLLOUT)) return -1;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) addressOf(a, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) addressOf(a, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  // Reads what is there into the empty buffer: > 0 bytes, 0 at the end of
  // the stream, -1 on failure or when a deadline passed.
  ssize_t fill() {
    begin_ = end_ = 0;
    for (;;) {
      if (ssl_) {
        ERR_clear_error();
        size_t got = 0;
        const int rc = SSL_read_ex(ssl_, buffer_, sizeof buffer_, &got);
        if (rc == 1) {
          end_ = got;
          return static_cast<ssize_t>(got);
        }
        const int err = SSL_get_error(ssl_, rc);
        if (err == SSL_ERROR_ZERO_RETURN) return 0;
        if (err == SSL_ERROR_WANT_READ) {
          if (!wait(POLLIN)) return -1;
        } else if (err == SSL_ERROR_WANT_WRITE) {
          if (!wait(POLLOUT)) return -1;
        } else {
          return -1;
        }
        continue;
      }
      const ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, 0);
      if (n >= 0) {
        end_ = static_cast<size_t>(n);
        return n;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (!wait(POLLIN)) return -1;
    }
  }

  // Waits until the socket is ready for `events`. While a head is being
  // read the head's deadline applies, and past the grace only with a slow
  // slot; otherwise the read or write time-out. `idleUntil` ends the wait
  // early without counting as a failure of the head.
  bool wait(short events, std::optional<Clock::time_point> idleUntil = std::nullopt) {
    for (;;) {
      const auto now = Clock::now();
      Clock::time_point until;
      if (head_) {
        if (now >= headDeadline_) {
          headFailed_ = true;
          return false;
        }
        if (!holdsSlot_ && now >= graceEnd_) {
          if (!state_.takeSlowSlot()) {
            headFailed_ = true;
            return false;
          }
          holdsSlot_ = true;
        }
        until = holdsSlot_ ? headDeadline_ : std::min(headDeadline_, graceEnd_);
      } else {
        until =
            now + std::chrono::milliseconds((events & POLLIN) ? readTimeoutMs_ : writeTimeoutMs_);
      }
      if (idleUntil) {
        if (now >= *idleUntil) return false;
        until = std::min(until, *idleUntil);
      }
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
      pollfd p{fd_, events, 0};
      const int rc = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(ms, 0)));
      if (rc > 0) return true;  // also hang-up and errors: the read or write tells
      if (rc < 0 && errno != EINTR) return false;
      if (rc == 0 && !head_ && !idleUntil) return false;  // read or write time-out
    }
  }

  void releaseSlot() {
    if (holdsSlot_) state_.giveSlowSlot();
    holdsSlot_ = false;
  }

  const int fd_;
  GuardState& state_;
  const int readTimeoutMs_;
  const int writeTimeoutMs_;
  SSL* ssl_ = nullptr;
  char buffer_[16 * 1024];
  size_t begin_ = 0;
  size_t end_ = 0;
  bool head_ = true;
  bool headFailed_ = false;
  bool holdsSlot_ = false;
  size_t headBytes_ = 0;
  Clock::time_point headDeadline_;
  Clock::time_point graceEnd_;
  uint64_t bodyLimit_ = kNoBodyLimit;
  uint64_t bodyRead_ = 0;
  bool limitReached_ = false;
  bool closeAfterReply_ = false;
};

thread_local GuardedStream* currentStream = nullptr;

int toMs(time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); }

// httplib's server with its connection loop replaced (the loop httplib
// runs for each accepted socket, on a worker thread).
// The part of a guarded server bindGuarded() needs, whatever its base.
class ListenQueue {
 public:
  virtual ~ListenQueue() = default;
  // Makes the bound socket's listen queue as deep as the system allows.
  virtual bool deepen() = 0;
};

template <class Base>
class Guarded final : public Base, public ListenQueue {
 public:
  template <class... Args>
  explicit Guarded(std::shared_ptr<GuardState> state, Args&&... args)
      : Base(std::forward<Args>(args)...), state_(std::move(state)) {
    // Runs just before the reply's head is written: a connection that will
    // be closed after it gets "Connection: close", not a kept-alive promise.
    this->set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
      if (currentStream && currentStream->mustClose()) {
        res.headers.erase("Keep-Alive");
        res.set_header("Connection", "close");
      }
    });
  }

  // The library listens with a queue of a handful of connections. A client
  // opening more at once (a browser, curl --parallel) while the accepting
  // thread waits for a CPU overflows it: the kernel drops the connection's
  // packets or answers with SYN cookies, and a later packet of a connection
  // the queue never took is answered with a reset, mid-request. Listening
  // again on the bound socket only changes the queue's length.
  bool deepen() override {
    const socket_t sock = this->svr_sock_;
    return sock != INVALID_SOCKET && ::listen(sock, SOMAXCONN) == 0;
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    GuardedStream stream(sock, *state_, toMs(this->read_timeout_sec_, this->read_timeout_usec_),
                         toMs(this->write_timeout_sec_, this->write_timeout_usec_));
    SSL* ssl = nullptr;
    bool ready = true;
    if constexpr (std::is_base_of_v<httplib::SSLServer, Base>) {
      ssl = SSL_new(this->ssl_context());
      ready = ssl != nullptr && SSL_set_fd(ssl, sock) == 1;
      if (ready) {
        SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        stream.attachTls(ssl);
        stream.startHead();
        ready = stream.handshake();
      }
    }
    bool ret = false;
    currentStream = &stream;
    // The first head shares its deadline with the handshake before it.
    bool handshook = ssl != nullptr;
    for (size_t count = this->keep_alive_max_count_;
         ready && count > 0 && this->svr_sock_ != INVALID_SOCKET; --count) {
      if (!handshook) stream.startHead();
      handshook = false;
      if (!stream.waitForRequest(static_cast<int>(this->keep_alive_timeout_sec_ * 1000))) break;
      bool closed = false;
      ret = this->process_request(stream, count == 1, closed, [&](httplib::Request& req) {
        stream.headDone(req);
        if (ssl) req.ssl = ssl;
      });
      stream.requestDone();
      if (!ret || closed || stream.mustClose()) break;
    }
    currentStream = nullptr;
    if (ssl) {
      if (ready) SSL_shutdown(ssl);  // one try; the socket closes anyway
      SSL_free(ssl);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ret;
  }

  std::shared_ptr<GuardState> state_;
};

}  // namespace

std::unique_ptr<httplib::Server> makeGuardedServer(const ConnectionLimits& limits) {
  return std::make_unique<Guarded<httplib::Server>>(std::make_shared<GuardState>(limits));
}

std::unique_ptr<httplib::Server> makeGuardedTlsServer(const std::string& certPath,
                                                      const std::string& keyPath,
                                                      const ConnectionLimits& limits) {
  auto server = std::make_unique<Guarded<httplib::SSLServer>>(std::make_shared<GuardState>(limits),
                                                              certPath.c_str(), keyPath.c_str());
  if (!server->is_valid()) return nullptr;
  return server;
}

int bindGuarded(httplib::Server& server, const std::string& host, int port) {
  auto* queue = dynamic_cast<ListenQueue*>(&server);
  if (!queue) return -1;
  if (port == 0) {
    port = server.bind_to_any_port(host);
  } else if (!server.bind_to_port(host, port)) {
    port = -1;
  }
  if (port <= 0) return -1;
  return queue->deepen() ? port : -1;
}

void closeConnectionAfterReply() {
  if (currentStream) currentStream->closeAfterReply();
}

bool bodyLimitReached() { return currentStream && currentStream->limitReached(); }

}  // namespace movari::local
