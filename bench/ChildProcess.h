// Shared by the engine benchmarks: a program in a child process (the engine
// test program vx-sync-harness, curl, perf), its standard output read line
// by line with a deadline, and its own figures read from /proc while it
// runs (peak resident memory, CPU time).
//
// Ownership: a ChildProcess owns its child; destroying it (also while
// unwinding after a failure) sends SIGTERM, waits a few seconds and then
// kills. The child also gets SIGKILL when the benchmark dies first, so no
// child outlives the run. installInterruptHandler() turns SIGINT and
// SIGTERM of the benchmark into interrupted(), which ends readLine() and
// wait() early so the benchmark can unwind and clean up.
// Threading: one thread uses an object.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace vx::bench {

inline volatile sig_atomic_t gInterrupted = 0;
inline bool interrupted() { return gInterrupted != 0; }
inline void installInterruptHandler() {
  struct sigaction sa {};
  sa.sa_handler = [](int) { gInterrupted = 1; };
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ > 0) stop(std::chrono::seconds(10));
  }

  // Starts `args` (args[0] is the program's path) with this process's
  // environment plus `extraEnv` (which wins on a clash). False when the
  // child could not be made.
  bool start(const std::vector<std::string>& args,
             const std::map<std::string, std::string>& extraEnv) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      if (!extraEnv.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [k, v] : extraEnv) env.push_back(k + "=" + v);
    // Everything the child needs is made before the fork.
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return false;
    }
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      ::dup2(fds[1], 1);
      const int null = ::open("/dev/null", O_RDONLY);
      if (null >= 0) ::dup2(null, 0);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
    return true;
  }

  pid_t pid() const { return pid_; }

  // The next line of the child's output without its newline; nullopt at
  // the end of the output or when `deadline` passes first.
  std::optional<std::string> readLine(Clock::time_point deadline) {
    for (;;) {
      const size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      if (out_ < 0 || interrupted()) return std::nullopt;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
      if (r < 0 && errno != EINTR) return std::nullopt;
      if (r <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        closeOutput();
        continue;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // A "Name:   value kB" field of the child's /proc status in MiB, e.g.
  // "VmHWM" (peak resident memory); -1 when unreadable.
  double statusMiB(const std::string& field) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind(field + ":", 0) != 0) continue;
      std::istringstream values(line.substr(field.size() + 1));
      double kb = -1;
      values >> kb;
      return kb < 0 ? -1 : kb / 1024.0;
    }
    return -1;
  }

  // User plus system CPU time of the child (every thread, live or ended)
  // in milliseconds; -1 when unreadable.
  double cpuMillis() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    // After the name: state is field 3; utime and stime are fields 14, 15.
    long long utime = -1, stime = -1;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
      if (i == 14) utime = std::stoll(f);
      if (i == 15) stime = std::stoll(f);
    }
    if (utime < 0 || stime < 0) return -1;
    return 1000.0 * static_cast<double>(utime + stime) /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

  // Sends `signal` to the child, waits up to `grace` for it to end, then
  // kills it. True when it ended by itself with status 0.
  bool stop(std::chrono::milliseconds grace, int signal = SIGTERM) {
    if (pid_ <= 0) return false;
    ::kill(pid_, signal);
    int status = 0;
    bool ended = false;
    const auto until = Clock::now() + grace;
    while (Clock::now() < until) {
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_ || (r < 0 && errno != EINTR)) {
        ended = r == pid_;
        break;
      }
      ::usleep(20 * 1000);
    }
    if (!ended) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
    closeOutput();
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Waits for the child to end by itself, reading (and dropping) what it
  // prints meanwhile; after `deadline` or an interrupt it is stopped. True
  // when it exited with status 0.
  bool wait(Clock::time_point deadline) {
    while (readLine(deadline)) {
    }
    if (out_ >= 0) {  // still running: timed out or interrupted
      stop(std::chrono::seconds(5));
      return false;
    }
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return r > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  void closeOutput() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

}  // namespace vx::bench
