// A session bus of a test's own (PrivateSessionBus) with the stand-in Secret Service
// (tools/vx_secret_service_standin) on it. The constructor points DBUS_SESSION_BUS_ADDRESS of this
// process at that bus (programs started later inherit it); the destructor ends both and puts the
// old address back.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/PrivateSessionBus.h"

extern char** environ;

namespace vx::test {

class SecretServiceStandIn {
 public:
  // `arguments` are the stand-in's own (see its header comment).
  explicit SecretServiceStandIn(std::vector<std::string> arguments) {
    char pattern[] = "/tmp/vx-keyring.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    record_ = folder_ + "/record";
    bus_ = std::make_unique<PrivateSessionBus>();
    if (!bus_->started()) return;

    std::vector<std::string> argv{VX_BINARY_DIR "/tools/vx-secret-service-standin", "--record",
                                  record_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (auto& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    const int rc =
        posix_spawn(&standInPid_, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (rc != 0) {
      standInPid_ = -1;
      ::close(pipe[0]);
      return;
    }
    char line[16] = {};
    FILE* ready = ::fdopen(pipe[0], "r");
    ready_ = std::fgets(line, sizeof line, ready) != nullptr && std::string(line) == "ready\n";
    std::fclose(ready);
  }

  ~SecretServiceStandIn() {
    if (standInPid_ > 0) {
      ::kill(standInPid_, SIGCONT);
      ::kill(standInPid_, SIGTERM);
      ::waitpid(standInPid_, nullptr, 0);
    }
    bus_.reset();
    savedAddress_.reset();
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  SecretServiceStandIn(const SecretServiceStandIn&) = delete;
  SecretServiceStandIn& operator=(const SecretServiceStandIn&) = delete;

  bool ready() const { return ready_; }
  const std::string& address() const { return bus_->address(); }
  // Sends `signal` to the stand-in (SIGKILL: it is gone; SIGSTOP: it
  // answers nothing until SIGCONT).
  void signal(int signal) {
    if (standInPid_ <= 0) return;
    ::kill(standInPid_, signal);
    if (signal == SIGKILL) {
      ::waitpid(standInPid_, nullptr, 0);
      standInPid_ = -1;
    }
  }

  // What the stand-in recorded: the lines of its record file.
  std::vector<std::string> record() const {
    std::vector<std::string> lines;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The number after `key` in the record ("questions", "dismissed-by-client").
  int count(const std::string& key) const {
    for (const auto& line : record())
      if (line.rfind(key + " ", 0) == 0) return std::atoi(line.c_str() + key.size() + 1);
    return -1;
  }
  // The object path of the last question the stand-in put up ("" for none).
  std::string lastPrompt() const {
    for (const auto& line : record())
      if (line.rfind("prompt ", 0) == 0) return line.substr(7);
    return {};
  }
  // The secrets kept, as "attributes<TAB>secret" lines (attributes sorted,
  // "k=v" joined with ";").
  std::vector<std::string> items() const {
    std::vector<std::string> out;
    for (const auto& line : record())
      if (line.rfind("item ", 0) == 0) out.push_back(line.substr(5));
    return out;
  }

 private:
  std::string folder_;
  std::string record_;
  // Made before the bus and put back after it.
  std::optional<SavedBusAddress> savedAddress_{std::in_place};
  std::unique_ptr<PrivateSessionBus> bus_;
  pid_t standInPid_ = -1;
  bool ready_ = false;
};

}  // namespace vx::test
