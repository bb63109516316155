// gnome-keyring as the Secret Service of the current session bus (a test's
// own PrivateSessionBus, which starts nothing on demand), with its keyrings
// in a folder of the test's: what one instance keeps, the next one started
// on that folder finds. start() runs gnome-keyring-daemon in the foreground
// with the "login" keyring unlocked (made at the first start) and returns
// once the daemon owns org.freedesktop.secrets (false when it did not within
// 20 s); stop() ends it and waits for its end. Like a keyring started with
// the desktop session, it may be started after the program that needs it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vx::test {

class GnomeKeyringSecretService {
 public:
  explicit GnomeKeyringSecretService(std::string folder) : folder_(std::move(folder)) {}
  ~GnomeKeyringSecretService() { stop(); }
  GnomeKeyringSecretService(const GnomeKeyringSecretService&) = delete;
  GnomeKeyringSecretService& operator=(const GnomeKeyringSecretService&) = delete;

  static bool installed() { return ::access("/usr/bin/gnome-keyring-daemon", X_OK) == 0; }

  bool start() {
    if (pid_ > 0) return true;
    std::filesystem::create_directories(folder_ + "/home/.local/share");
    std::filesystem::create_directories(folder_ + "/run");
    ::chmod((folder_ + "/run").c_str(), 0700);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string key = entry.substr(0, entry.find('='));
      if (key == "HOME" || key == "XDG_DATA_HOME" || key == "XDG_RUNTIME_DIR" ||
          key == "GNOME_KEYRING_CONTROL")
        continue;
      env.push_back(entry);
    }
    env.push_back("HOME=" + folder_ + "/home");
    env.push_back("XDG_DATA_HOME=" + folder_ + "/home/.local/share");
    env.push_back("XDG_RUNTIME_DIR=" + folder_ + "/run");
    std::vector<std::string> argv{"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock",
                                  "--components=secrets"};
    auto pointers = [](std::vector<std::string>& list) {
      std::vector<char*> out;
      for (auto& item : list) out.push_back(item.data());
      out.push_back(nullptr);
      return out;
    };
    auto argvPointers = pointers(argv);
    auto envPointers = pointers(env);
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return false;
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, devnull, 1);
    posix_spawn_file_actions_adddup2(&actions, devnull, 2);
    const int rc = posix_spawn(&pid_, argvPointers[0], &actions, nullptr, argvPointers.data(),
                               envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(devnull);
    if (rc != 0) {
      pid_ = -1;
      ::close(input[1]);
      return false;
    }
    // The login keyring's password, with the newline it needs to be made.
    const char password[] = "pw\n";
    (void)!::write(input[1], password, std::strlen(password));
    ::close(input[1]);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (nameOwned()) return true;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Whether any program owns org.freedesktop.secrets on the current session
  // bus. Asks the bus only (NameHasOwner starts nothing).
  static bool nameOwned() {
    FILE* out = ::popen(
        "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null",
        "r");
    if (out == nullptr) return false;
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out) != nullptr) text += buffer;
    ::pclose(out);
    return text.find("boolean true") != std::string::npos;
  }

 private:
  std::string folder_;
  pid_t pid_ = -1;
};

}  // namespace vx::test
