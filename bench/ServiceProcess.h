// Shared by the transfer benchmarks: a program run without a shell, and the
// local service in a child process of its own, so the figures of the client
// side are not mixed with the service's work in one process.
#pragma once

#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "localservice/LocalService.h"

extern char** environ;

namespace vx::bench {

// Runs a program (no shell) and waits; true when it exits with 0.
inline bool run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The local service in a child process; the parent learns its port and the
// account's identifier through a pipe and ends it by closing the other.
struct ServiceProcess {
  pid_t pid = -1;
  int control = -1;
  int port = 0;
  int64_t accountID = 0;

  // False when the child could not be made or the service did not start.
  bool start(const std::string& dataDir, const std::string& password) {
    int up[2], down[2];
    if (::pipe(up) != 0) return false;
    if (::pipe(down) != 0) {
      ::close(up[0]);
      ::close(up[1]);
      return false;
    }
    pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      ::close(up[0]);
      ::close(down[1]);
      movari::local::ServiceOptions options;
      options.dataDir = dataDir;
      options.enableHttps = false;
      options.recordContents = false;
      options.workerThreads = 16;
      movari::local::LocalService service(options);
      std::string reply = "0 0\n";
      if (service.start()) {
        const int64_t id = service.addAccount("bench", password);
        reply = std::to_string(service.httpPort()) + " " + std::to_string(id) + "\n";
      }
      if (::write(up[1], reply.data(), reply.size()) < 0) _exit(1);
      char c;
      while (::read(down[0], &c, 1) > 0) {
      }
      service.stop();
      _exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    control = down[1];
    char buffer[64] = {};
    size_t got = 0;
    while (got < sizeof buffer - 1) {
      const ssize_t n = ::read(up[0], buffer + got, sizeof buffer - 1 - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
      if (std::memchr(buffer, '\n', got)) break;
    }
    ::close(up[0]);
    long long id = 0;
    if (std::sscanf(buffer, "%d %lld", &port, &id) != 2 || port == 0) return false;
    accountID = id;
    return true;
  }

  void stop() {
    if (control >= 0) ::close(control);
    control = -1;
    if (pid > 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    pid = -1;
  }
};

}  // namespace vx::bench
