// Shared by the app tests and the benchmark programs built beside them.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace vx::test {

// A session bus of this test alone (a dbus-daemon started here, ended at
// the end), so that names and tray watchers of tests running at the same
// time cannot be seen. It starts no services on demand: a name nobody owns
// (the Secret Service, a notification daemon) fails at once instead of
// being started. Made before anything of Qt exists; programs started later
// inherit it.
class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    const std::string config = folder_.path() + "/bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                             "Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type>"
                             "<listen>unix:dir="
                          << folder_.path()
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
  }
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  bool started() const { return pid_ > 0 && !address_.empty(); }

 private:
  // The bus's socket and configuration, removed at the end.
  struct Folder {
    Folder() {
      std::string t = (std::filesystem::temp_directory_path() / "vx-bus-XXXXXX").string();
      if (::mkdtemp(t.data())) path_ = t;
    }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string path_;
  } folder_;
  pid_t pid_ = 0;
  std::string address_;
};

}  // namespace vx::test
