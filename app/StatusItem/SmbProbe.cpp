/*
 * Finds out whether a TCP port accepts connections by starting a connection without blocking and
 * then waiting for its result. probeHost runs the steps in order: resolve and connect, poll until
 * writable, read the pending socket error. The time-out covers the poll, not the name lookup
 * before it.
 */
#include "app/StatusItem/SmbProbe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/base/Log.h"

namespace vx {

long set_up_timeout(struct timeval& tv, long seconds) {
  if (seconds <= 0) return 0;
  tv.tv_sec = seconds;
  tv.tv_usec = 0;
  return seconds;
}

int raise_socket_flags(int fd, int flags) {
  // F_SETFL replaces the whole set of status flags, so the current ones are read first and kept.
  const int current = ::fcntl(fd, F_GETFL, 0);
  if (current < 0) return current;
  return ::fcntl(fd, F_SETFL, current | flags);
}

int connect_by_addrinfo(const struct addrinfo* info) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return -1;
  if (raise_socket_flags(fd, O_NONBLOCK) < 0) {
    ::close(fd);
    return -1;
  }
  // EINPROGRESS is the normal answer of a non-blocking connect: the attempt goes on and
  // wait_for_socket sees its end.
  if (::connect(fd, info->ai_addr, info->ai_addrlen) < 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int connect_to(const char* host, const char* port) {
  struct addrinfo hints {};
  hints.ai_family = AF_INET;  // the probe's socket is IPv4
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* list = nullptr;
  if (::getaddrinfo(host, port, &hints, &list) != 0 || list == nullptr) return -1;
  const int fd = connect_by_addrinfo(list);
  ::freeaddrinfo(list);
  return fd;
}

int wait_for_socket(int fd, const struct timeval& tv) {
  // poll rather than select: a descriptor number above FD_SETSIZE is fine.
  struct pollfd p {
    fd, POLLOUT, 0
  };
  // poll takes milliseconds: 3 s and 0 µs give 3000.
  const long ms = tv.tv_sec * 1000 + tv.tv_usec / 1000;
  int r;
  do {
    r = ::poll(&p, 1, static_cast<int>(ms));
  } while (r < 0 && errno == EINTR);
  return r;
}

int get_socket_error(int fd) {
  int error = 0;
  socklen_t len = sizeof(error);
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) < 0) return -1;
  return error;
}

bool probeHost(const std::string& host, const std::string& port, long timeoutSeconds) {
  struct timeval tv {};
  if (set_up_timeout(tv, timeoutSeconds) == 0) return false;
  const int fd = connect_to(host.c_str(), port.c_str());
  if (fd < 0) {
    VXLogInfo("Failed to open a socket. Invalid hostname or port number?\n");
    return false;
  }
  bool reachable = false;
  const int r = wait_for_socket(fd, tv);
  if (r > 0) {
    // A refused connection makes the socket writable too, so only a pending error of 0 proves that
    // it was made.
    if (get_socket_error(fd) == 0) {
      reachable = true;
    } else {
      VXLogInfo("Connection closed.\n");
    }
  } else {
    VXLogInfo("Connection timed out.\n");
  }
  ::close(fd);
  return reachable;
}

}  // namespace vx
