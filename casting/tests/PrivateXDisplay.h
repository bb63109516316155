// An Xvfb display of 1280x720 of the test's own, so pictures taken of the
// screen hold only what the test put there (other tests of the run share
// the environment's display and may open windows on it at any time),
// optionally with a window manager.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/Spawn.h"

namespace vx::test {

class PrivateXDisplay {
 public:
  // Starts the server on the first free display number; false when none
  // could be started (no Xvfb installed).
  bool start() {
    for (int n = 40 + static_cast<int>(::getpid() % 400); n < 1000; ++n) {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      if (std::filesystem::exists(socket) || std::filesystem::exists(lock)) continue;
      // Built by appending: GCC 12 at -O2 misreads `":" + std::string` as an
      // overlapping copy and warns.
      std::string display = ":";
      display += std::to_string(n);
      platform::SpawnRequest r;
      r.searchPath = true;
      r.argv = {"Xvfb", display, "-screen", "0", "1280x720x24", "-nolisten", "tcp", "-noreset"};
      if (platform::startProcess(r, pid_) != 0) return false;
      for (int i = 0; i < 400 && !std::filesystem::exists(socket); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      if (!std::filesystem::exists(socket)) {
        stop();
        continue;  // lost a race for the number
      }
      name_ = display;
      return true;
    }
    return false;
  }

  const std::string& name() const { return name_; }

  // Starts the openbox window manager on the display (after start()); it
  // ends with the display. False when it cannot be started. It manages the
  // screen a moment later (windowManagerRuns() of TestPattern.h tells).
  bool startWindowManager() {
    if (name_.empty()) return false;
    platform::SpawnRequest r;
    r.searchPath = true;
    r.argv = {"openbox", "--sm-disable"};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
    }
    env.push_back("DISPLAY=" + name_);
    r.environment = std::move(env);
    return platform::startProcess(r, wmPid_) == 0;
  }

  void stop() {
    for (pid_t* pid : {&wmPid_, &pid_}) {
      if (*pid > 0) {
        ::kill(*pid, SIGTERM);
        platform::SpawnResult ignored;
        (void)platform::waitForProcess(*pid, std::chrono::seconds(5), ignored);
        *pid = 0;
      }
    }
  }

  ~PrivateXDisplay() { stop(); }

 private:
  pid_t pid_ = 0;
  pid_t wmPid_ = 0;
  std::string name_;
};

}  // namespace vx::test
