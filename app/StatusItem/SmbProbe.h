// The network-drive host's reachability probe: a non-blocking TCP connect
// bounded by a time-out. Plain functions over a socket descriptor; any
// thread; no state.
#pragma once

#include <netdb.h>
#include <sys/time.h>

#include <string>

namespace vx {

// Fills `tv` with whole seconds; a time-out of 0 or less leaves it and gives 0.
long set_up_timeout(struct timeval& tv, long seconds);
// Resolves `host` (IPv4) and starts a connection to `port`; the descriptor
// (non-blocking, close-on-exec) or -1.
int connect_to(const char* host, const char* port);
int connect_by_addrinfo(const struct addrinfo* info);
int raise_socket_flags(int fd, int flags);
// Waits until the socket is writable or the time runs out: >0 writable,
// 0 timed out, <0 error.
int wait_for_socket(int fd, const struct timeval& tv);
// The pending socket error, or -1 when it cannot be read.
int get_socket_error(int fd);

// The whole probe: true when a TCP connection to host:port is made within
// `timeoutSeconds`. Logs why not.
bool probeHost(const std::string& host, const std::string& port, long timeoutSeconds);

}  // namespace vx
