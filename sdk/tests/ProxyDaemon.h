// Real proxy daemons for the proxy tests: a free loopback port, a daemon
// run in the foreground and ended by its own pid, and a tinyproxy
// configuration. Test-only; one daemon per object, not thread-safe.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vx::testing {

// A loopback port nothing listens on right now.
inline int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Whether something accepts connections on the loopback port.
inline bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A proxy daemon in the foreground, ended (by its own pid) on destruction.
class Daemon {
 public:
  Daemon() = default;
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Starts argv (standard output to /dev/null) and waits until it listens
  // on `port`. False when it could not be started or does not listen.
  bool start(const std::vector<std::string>& args, int port) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ == 0) return false;
    // Wait until it listens (it starts in well under a second).
    for (int i = 0; i < 250; ++i) {
      if (accepts(port)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  ~Daemon() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = 0;
};

// Writes `dir`/tinyproxy.conf for a tinyproxy on the loopback `port` that
// serves loopback clients (as nobody when run as root) and, with
// `withAuth`, asks for the user "vxuser" with the password "vx-proxy-pass".
// Returns the file's path.
inline std::string writeTinyproxyConf(const std::string& dir, int port, bool withAuth) {
  std::string path = dir + "/tinyproxy.conf";
  std::ofstream conf(path);
  conf << "Port " << port << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\n"
       << "Allow 127.0.0.1\nLogLevel Critical\n";
  if (::geteuid() == 0) conf << "User nobody\nGroup nogroup\n";
  if (withAuth) conf << "BasicAuth vxuser vx-proxy-pass\n";
  return path;
}

}  // namespace vx::testing
