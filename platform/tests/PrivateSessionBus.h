// A session bus of a test alone (a dbus-daemon started here, ended at the
// end), so that names and watchers of tests running at the same time cannot
// be seen. It starts no services on demand: a name nobody owns (the Secret
// Service, a notification daemon) fails at once instead of being started.
// The constructor points DBUS_SESSION_BUS_ADDRESS of this process at it
// (programs started later inherit it); the destructor does not put the old
// address back.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace vx::test {

// Keeps this process's DBUS_SESSION_BUS_ADDRESS as it was at construction
// and puts it back (or unsets it) at destruction: for test peers that start
// a PrivateSessionBus of their own and must leave the environment as found.
class SavedBusAddress {
 public:
  SavedBusAddress() {
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = old;
  }
  ~SavedBusAddress() {
    if (saved_)
      ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
    else
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  SavedBusAddress(const SavedBusAddress&) = delete;
  SavedBusAddress& operator=(const SavedBusAddress&) = delete;

 private:
  std::optional<std::string> saved_;
};

class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vx-bus-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    const std::string config = folder_ + "/bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                             "Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type>"
                             "<listen>unix:dir="
                          << folder_
                          << "</listen><auth>EXTERNAL</auth>"
                             "<policy context=\"default\"><allow send_destination=\"*\" "
                             "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    const std::string command =
        "dbus-daemon --config-file=" + config + " --fork --print-address=1 --print-pid=1";
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) return;
    char address[512] = {};
    char pid[32] = {};
    const bool read = std::fgets(address, sizeof address, out) != nullptr &&
                      std::fgets(pid, sizeof pid, out) != nullptr;
    ::pclose(out);
    if (!read) return;
    pid_ = std::atoi(pid);
    std::string text(address);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    address_ = text;
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateSessionBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  bool started() const { return pid_ > 0 && !address_.empty(); }
  const std::string& address() const { return address_; }

 private:
  std::string folder_;
  pid_t pid_ = 0;
  std::string address_;
};

}  // namespace vx::test
