// Runs a program as the unprivileged user "nobody" (uid and gid 65534), so
// that a test run as root (as CI runs) can plant files owned by another
// user, or writable by others, and watch what a normal user's process does
// with them. Only root can do this; callers skip otherwise.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace vx::mail::test {

inline constexpr uid_t kNobody = 65534;

inline bool canActAsAnotherUser() { return ::geteuid() == 0; }

struct ProgramRun {
  int status = -1;     // exit code, -1 when it did not exit normally
  std::string output;  // standard output and standard error together
};

// Runs argv with exactly `env` as nobody and waits for its end.
inline ProgramRun runAsNobody(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env) {
  ProgramRun run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(126);
    }
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.output.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  }
  return run;
}

// Gives `path` (not following a link) to `uid` with `mode`.
inline bool own(const std::filesystem::path& path, uid_t uid, mode_t mode) {
  if (::lchown(path.c_str(), uid, uid) != 0) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISLNK(st.st_mode) || ::chmod(path.c_str(), mode) == 0;
}

}  // namespace vx::mail::test
