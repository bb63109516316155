#include "app/Integration/OwnProcesses.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "foundation/base/Log.h"
#include "platform/AtomicFile.h"

namespace vx {
namespace {

struct DirClose {
  void operator()(DIR* d) const { closedir(d); }
};

// A pidfd that is closed when it goes out of scope. The system calls are
// made directly: this C library's wrappers are not declared for C++.
class PidFd {
 public:
  explicit PidFd(pid_t pid) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u))) {}
  ~PidFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  PidFd(const PidFd&) = delete;
  PidFd& operator=(const PidFd&) = delete;
  int get() const { return fd_; }
  bool sendSignal(int signal) const {
    return ::syscall(SYS_pidfd_send_signal, fd_, signal, nullptr, 0u) == 0;
  }

 private:
  int fd_;
};

bool parsePid(const char* name, pid_t& pid) {
  if (*name < '1' || *name > '9') return false;
  char* end = nullptr;
  long value = std::strtol(name, &end, 10);
  if (*end != '\0' || value <= 0 || value > 0x3fffffff) return false;
  pid = static_cast<pid_t>(value);
  return true;
}

std::string trimNewline(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// True when the "Uid:" line of the status file gives `uid` as both the real
// and the effective user id.
bool ownedBy(const std::string& status, uid_t uid) {
  size_t at = status.find("\nUid:");
  if (at == std::string::npos) return false;
  const char* p = status.c_str() + at + 5;
  char* end = nullptr;
  unsigned long real = std::strtoul(p, &end, 10);
  if (end == p) return false;
  p = end;
  unsigned long effective = std::strtoul(p, &end, 10);
  if (end == p) return false;
  return real == uid && effective == uid;
}

// The file name of the executable, "" when it can't be read (another
// user's process, a kernel thread, a process that has ended).
std::string executableName(const std::string& procDir) {
  char buf[4096];
  ssize_t n = ::readlink((procDir + "/exe").c_str(), buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string_view path(buf, static_cast<size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool matches(pid_t pid, const std::string& programName, uid_t uid) {
  std::string dir = "/proc/" + std::to_string(pid);
  std::string comm;
  std::string status;
  if (platform::readWholeFile(dir + "/comm", comm) != 0 || trimNewline(comm) != programName) {
    return false;
  }
  if (platform::readWholeFile(dir + "/status", status) != 0 || !ownedBy(status, uid)) return false;
  return executableName(dir) == programName;
}

}  // namespace

int signalOwnProcessesNamed(const std::string& programName, int signal) {
  if (programName.empty() || programName.size() > 15 ||
      programName.find('/') != std::string::npos) {
    VXLogError("no process can be named \"%@\"", programName);
    return 0;
  }
  std::unique_ptr<DIR, DirClose> proc(::opendir("/proc"));
  if (!proc) {
    VXLogError("can't read /proc: errno %d", errno);
    return 0;
  }
  const uid_t uid = ::getuid();
  const pid_t self = ::getpid();
  int signalled = 0;
  while (dirent* entry = ::readdir(proc.get())) {
    pid_t pid = 0;
    if (!parsePid(entry->d_name, pid) || pid == self) continue;
    // Opened first: the checks below then speak of the process this pidfd
    // holds, or of nothing if it has ended (the signal then fails).
    PidFd pidfd(pid);
    if (pidfd.get() < 0 || !matches(pid, programName, uid)) continue;
    if (pidfd.sendSignal(signal)) {
      VXLogInfo("sent signal %d to %@ (process %d)", signal, programName, static_cast<int>(pid));
      ++signalled;
    } else if (errno != ESRCH) {
      VXLogError("can't signal %@ (process %d): errno %d", programName, static_cast<int>(pid),
                 errno);
    }
  }
  return signalled;
}

}  // namespace vx
