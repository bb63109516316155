// KeePassXC as the Secret Service of a session bus of a test's own: a new
// database in a temp folder, its "Secret Service" group exposed, set up and
// started by platform/tests/keepassxc-secret-service.sh on the current X
// display. The constructor points DBUS_SESSION_BUS_ADDRESS of this process at
// that bus; the destructor ends KeePassXC and the bus and puts the old
// address back. installed() is false where keepassxc is missing (the test
// then skips); ready() tells whether it came up (why not: error()).
// lock() locks its database, as after a desktop login; answerUnlockWindow()
// then types the password into the window KeePassXC shows when a client
// needs it open. stop() and start() end it and start it again on the same
// bus and database.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/PrivateSessionBus.h"

extern char** environ;

namespace vx::test {

class KeePassXCSecretService {
 public:
  KeePassXCSecretService() {
    installed_ =
        ::access("/usr/bin/keepassxc", X_OK) == 0 && ::access("/usr/bin/keepassxc-cli", X_OK) == 0;
    if (!installed_) return;
    if (std::getenv("DISPLAY") == nullptr) {
      error_ = "KeePassXC needs an X display (run under scripts/with-test-env.sh)";
      return;
    }
    char pattern[] = "/tmp/vx-keepassxc.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    bus_ = std::make_unique<PrivateSessionBus>();
    if (!bus_->started()) {
      error_ = "no private session bus";
      return;
    }
    std::vector<std::string> argv{
        "/bin/bash", VX_SOURCE_DIR "/platform/tests/keepassxc-secret-service.sh", folder_};
    std::string output;
    runScript(argv, output);
    std::ifstream pidFile(folder_ + "/keepassxc.pid");
    pidFile >> keepassxcPid_;
    ready_ = output.find("ready\n") != std::string::npos;
    if (!ready_) error_ = "KeePassXC did not come up: " + output;
  }

  // Locks the database; false when it did not lock.
  bool lock() {
    std::string output;
    runScript({"/bin/bash", VX_SOURCE_DIR "/platform/tests/keepassxc-secret-service.sh", "--lock",
               folder_},
              output);
    return output.find("locked\n") != std::string::npos;
  }

  // Ends KeePassXC (its database, saved after every change, stays) and
  // waits for its end; the name goes with it.
  void stop() {
    if (keepassxcPid_ <= 0) return;
    if (::kill(keepassxcPid_, SIGTERM) == 0) {
      // Not our child (the set-up script's): polled until it is gone.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (::kill(keepassxcPid_, 0) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ::kill(keepassxcPid_, SIGKILL);
    }
    keepassxcPid_ = -1;
  }
  // Starts it again on the same bus and database, as a password manager
  // starting with the desktop; true once it serves its open database.
  bool start() {
    std::string output;
    runScript({"/bin/bash", VX_SOURCE_DIR "/platform/tests/keepassxc-secret-service.sh", "--start",
               folder_},
              output);
    std::ifstream pidFile(folder_ + "/keepassxc.pid");
    pidFile >> keepassxcPid_;
    if (output.find("ready\n") == std::string::npos) {
      error_ = "KeePassXC did not come up again: " + output;
      return false;
    }
    return true;
  }

  // Waits (up to 30 s) for KeePassXC's "Unlock Database" window and answers
  // it with the database's password; false when there was none.
  bool answerUnlockWindow() {
    std::string output;
    runScript({"/bin/bash", VX_SOURCE_DIR "/platform/tests/keepassxc-secret-service.sh", "--unlock",
               folder_},
              output);
    unlockOutput_ = output;
    return output.find("unlocked\n") != std::string::npos;
  }

  ~KeePassXCSecretService() {
    stop();
    bus_.reset();
    savedAddress_.reset();
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  KeePassXCSecretService(const KeePassXCSecretService&) = delete;
  KeePassXCSecretService& operator=(const KeePassXCSecretService&) = delete;

  // What KeePassXC and the last answer to its window printed (for a
  // failing test's message).
  std::string log() const {
    std::ifstream in(folder_ + "/keepassxc.log");
    return std::string(std::istreambuf_iterator<char>(in), {}) + "; answer: " + unlockOutput_;
  }

  bool installed() const { return installed_; }
  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }
  const std::string& address() const { return bus_->address(); }

 private:
  static void runScript(std::vector<std::string> argv, std::string& output) {
    std::vector<char*> pointers;
    for (auto& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
    pid_t script = -1;
    const int rc =
        posix_spawn(&script, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (rc == 0) {
      char buffer[4096];
      ssize_t n = 0;
      while ((n = ::read(pipe[0], buffer, sizeof buffer)) > 0) output.append(buffer, n);
      int status = 0;
      ::waitpid(script, &status, 0);
    }
    ::close(pipe[0]);
  }

  bool installed_ = false;
  bool ready_ = false;
  std::string error_;
  std::string folder_;
  // Made before the bus and put back after it.
  std::optional<SavedBusAddress> savedAddress_{std::in_place};
  std::unique_ptr<PrivateSessionBus> bus_;
  pid_t keepassxcPid_ = -1;
  std::string unlockOutput_;
};

}  // namespace vx::test
