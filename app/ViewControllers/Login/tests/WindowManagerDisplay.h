// A private X display (Xvfb) with the openbox window manager, for tests
// that must see where a window manager puts windows and which one it keeps
// on top. Start it before the process's QApplication exists: start() points
// DISPLAY at it, so the application connects there. Both programs end with
// the object.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace vx::test {

class WindowManagerDisplay {
 public:
  WindowManagerDisplay() = default;
  WindowManagerDisplay(const WindowManagerDisplay&) = delete;
  WindowManagerDisplay& operator=(const WindowManagerDisplay&) = delete;
  ~WindowManagerDisplay() {
    stop(wm_);
    stop(server_);
  }

  // False when Xvfb or openbox is missing or the display did not come up.
  bool start() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    // Xvfb writes its display number to descriptor 3 once it accepts
    // connections.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    server_ = spawn("Xvfb", {"-displayfd", "3", "-screen", "0", "1280x720x24", "-nolisten", "tcp"},
                    &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (server_ > 0 && ::poll(&p, 1, 10000) == 1) {
      char c = 0;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (number.empty()) return false;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    wm_ = spawn("openbox", {"--sm-disable"}, nullptr);
    return wm_ > 0;
  }

 private:
  static pid_t spawn(const char* program, std::vector<std::string> args,
                     posix_spawn_file_actions_t* actions) {
    std::vector<char*> argv{const_cast<char*>(program)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, program, actions, nullptr, argv.data(), environ) != 0) return 0;
    return pid;
  }
  static void stop(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = 0;
  }

  pid_t server_ = 0;
  pid_t wm_ = 0;
};

}  // namespace vx::test
