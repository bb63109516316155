// A bare HTTP/1.1 peer on loopback for tests that must see the wire itself:
// the bytes of each request as they arrived (a multipart part's header line,
// say) and which connection carried it. Every request gets the same canned
// reply, and connections are kept open for the next request, as a keep-alive
// server does.
//
// Threading: one thread per accepted connection; the readers may be called
// from any thread. The destructor closes every socket and joins the threads.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vx::testing {

class RawHttpPeer {
 public:
  struct Request {
    int connection = 0;  // 1 for the first accepted connection, and so on
    std::string head;    // request line and headers, up to the blank line
    std::string body;
  };

  explicit RawHttpPeer(std::string replyBody = "{}") : replyBody_(std::move(replyBody)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 8) != 0) {
      return;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~RawHttpPeer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    {
      std::lock_guard lock(mutex_);
      for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : workers_) t.join();
    for (int fd : connections_) ::close(fd);
    ::close(listener_);
  }

  RawHttpPeer(const RawHttpPeer&) = delete;
  RawHttpPeer& operator=(const RawHttpPeer&) = delete;

  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int connectionCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(connections_.size());
  }

 private:
  void acceptLoop() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0 || stopping_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      int index = 0;
      {
        std::lock_guard lock(mutex_);
        connections_.push_back(fd);
        index = static_cast<int>(connections_.size());
      }
      workers_.emplace_back([this, fd, index] { serve(fd, index); });
    }
  }

  // Reads requests one after another (Content-Length bodies only, which is
  // all the client sends) and answers each with the canned reply.
  void serve(int fd, int index) {
    std::string buffer;
    char chunk[16384];
    for (;;) {
      size_t headEnd;
      while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<size_t>(n));
      }
      Request r;
      r.connection = index;
      r.head = buffer.substr(0, headEnd + 2);
      size_t length = 0;
      for (const char* name : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
        const size_t at = r.head.find(name);
        if (at != std::string::npos) {
          length = std::strtoul(r.head.c_str() + at + std::string(name).size(), nullptr, 10);
        }
      }
      buffer.erase(0, headEnd + 4);
      while (buffer.size() < length) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<size_t>(n));
      }
      r.body = buffer.substr(0, length);
      buffer.erase(0, length);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(r));
      }
      const std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
          "Content-Length: " +
          std::to_string(replyBody_.size()) + "\r\n\r\n" + replyBody_;
      if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return;
    }
  }

  const std::string replyBody_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;  // touched by the acceptor, then by the destructor
  mutable std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<Request> requests_;
};

}  // namespace vx::testing
