/*
 * Runs child programs through posix_spawn and moves their input and output through pipes from a
 * single poll loop on the calling thread. runProcess makes the requested pipes, hands the child's
 * ends to spawnChild, pumps data until its own ends are closed or the deadline passes, then lets
 * waitExit collect the status. startProcess and waitForProcess split this into a start and a later
 * wait, without pipes. Deadlines are points on the steady clock, so pumping and waiting in
 * runProcess draw on the same time budget.
 */
#include "platform/Spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <thread>

#include "platform/UniqueFd.h"

extern char** environ;

namespace vx::platform {

namespace {

using Clock = std::chrono::steady_clock;

using Fd = UniqueFd;

struct Pipe {
  Fd read;
  Fd write;
};

// Moves a descriptor above 2: a process started with a standard stream
// closed gets pipe ends numbered 0-2, which the child's dup2 onto 0-2 would
// clobber before using them.
int aboveStandardStreams(int fd) {
  if (fd > STDERR_FILENO) return fd;
  // Takes the lowest free number from 3 up, so descriptor 1 becomes 3 if that is free. On failure
  // the result is -1, and the old descriptor is closed either way.
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

int makePipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  p.read.reset(aboveStandardStreams(fds[0]));
  p.write.reset(aboveStandardStreams(fds[1]));
  // pipe2 has succeeded by now, so an invalid end means that the move above 2 found no free
  // descriptor.
  if (!p.read.valid() || !p.write.valid()) return EMFILE;
  return 0;
}

// The flag belongs to one end's open file description. Setting it on our end leaves the child's
// end blocking, as ordinary programs expect.
void setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Owns posix_spawn's two attribute objects.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Child-side descriptors for 0, 1 and 2; -1 means /dev/null (stdin) or
// "inherit" (stdout, stderr).
int spawnChild(const SpawnRequest& request, int childIn, int childOut, int childErr, pid_t& pid) {
  if (request.argv.empty() || request.argv.front().empty()) return EINVAL;

  SpawnSetup setup;
  int rc = 0;
  if (childIn >= 0) {
    // dup2 clears close-on-exec on the copy, so descriptor 0 survives into the program although
    // the pipe was made with O_CLOEXEC.
    rc = posix_spawn_file_actions_adddup2(&setup.actions, childIn, STDIN_FILENO);
  } else {
    rc = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (rc == 0 && childOut >= 0) {
    rc = posix_spawn_file_actions_adddup2(&setup.actions, childOut, STDOUT_FILENO);
  }
  if (rc == 0 && childErr >= 0) {
    rc = posix_spawn_file_actions_adddup2(&setup.actions, childErr, STDERR_FILENO);
  }
  // Descriptors this process opened without O_CLOEXEC (sockets, the store,
  // log files) must not leak into programs we start.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  // File actions run in the order they were added. Closing from 3 up has to stay behind the dup2
  // calls, because their source descriptors are numbered 3 or higher.
  if (rc != 0) return rc;

  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  // exec resets caught signals by itself, but ignored signals and the blocked mask pass through
  // it. Without this a parent that ignores SIGPIPE would start children that ignore it too.
  for (int sig : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2}) {
    sigaddset(&defaults, sig);
  }
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (request.newSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setflags(&setup.attr, flags);

  std::vector<char*> argv;
  argv.reserve(request.argv.size() + 1);
  // The pointers borrow the request's strings, which outlive the spawn call. The cast only
  // satisfies the char* signature.
  for (const auto& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<char*> envp;
  char** env = environ;
  if (request.environment) {
    envp.reserve(request.environment->size() + 1);
    for (const auto& e : *request.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    env = envp.data();
  }

  const char* program = request.argv.front().c_str();
  // Both spawn calls return the error number directly instead of setting errno.
  if (request.searchPath) {
    return posix_spawnp(&pid, program, &setup.actions, &setup.attr, argv.data(), env);
  }
  return posix_spawn(&pid, program, &setup.actions, &setup.attr, argv.data(), env);
}

void fillStatus(int status, SpawnResult& result) {
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.termSignal = WTERMSIG(status);
  }
}

// Blocks without a limit, so waitExit calls it only after sending SIGKILL.
int reap(pid_t pid, SpawnResult& result) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return errno;
  fillStatus(status, result);
  return 0;
}

// Milliseconds left before `deadline` for poll(): -1 without a deadline.
int pollTimeout(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
  if (left.count() <= 0) return 0;
  // The cast rounds down, so 1 is added: 2.7 ms left gives 3, and poll does not wake just short of
  // the deadline. The cap keeps the value within int; callers loop, so a capped wait simply
  // resumes.
  return static_cast<int>(std::min<int64_t>(left.count() + 1, 1 << 30));
}

bool passed(const std::optional<Clock::time_point>& deadline) {
  return deadline && Clock::now() >= *deadline;
}

// Keeps SIGPIPE blocked on this thread while we write into a pipe whose
// reader may already be gone; a SIGPIPE raised meanwhile is consumed so it
// never reaches the process.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SigpipeGuard() {
    if (sawEpipe_) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      timespec zero{0, 0};
      // A blocked SIGPIPE stays pending and would be delivered as soon as the old mask returns, so
      // it is taken first. The zero time-out ends the loop once none is pending.
      while (sigtimedwait(&set, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void sawEpipe() { sawEpipe_ = true; }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_;
  bool sawEpipe_ = false;
};

// Reads what is available without blocking; false at end of file or error.
bool drain(int fd, std::string& into) {
  // Expects a non-blocking descriptor; on a blocking one the read after the last available byte
  // would hang instead of reporting EAGAIN.
  std::array<char, 16384> buf;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) {
      into.append(buf.data(), static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

// Waits for the child's end through a pidfd; false when the deadline passed
// first. Falls back to short waitpid polls where pidfds are unavailable.
int waitExit(pid_t pid, const std::optional<Clock::time_point>& deadline, SpawnResult& result) {
  // Called through syscall(): glibc's <sys/pidfd.h> lacks C linkage for C++.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    int status = 0;
    // Asked before the deadline is checked, so a child that has already ended keeps its real
    // status even when the time is up.
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      fillStatus(status, result);
      return 0;
    }
    if (r < 0 && errno != EINTR) return errno;
    if (passed(deadline)) {
      ::kill(pid, SIGKILL);
      // An exit that came just before the kill is still recorded as exited, with timedOut set as
      // well.
      result.timedOut = true;
      return reap(pid, result);
    }
    if (pidfd.valid()) {
      // A pidfd turns readable when the process ends; the next round's waitpid then does the
      // reaping.
      pollfd p{pidfd.get(), POLLIN, 0};
      ::poll(&p, 1, pollTimeout(deadline));
    } else {
      int slice = pollTimeout(deadline);
      // Nothing wakes this sleep early, so it is kept short: no deadline (-1) and 500 both become
      // 20, while 7 stays 7.
      if (slice < 0 || slice > 20) slice = 20;
      std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    }
  }
}

}  // namespace

int runProcess(const SpawnRequest& request, std::optional<std::chrono::milliseconds> timeout,
               SpawnResult& result) {
  result = SpawnResult{};
  Pipe in, out, err;
  int rc = 0;
  if (request.standardInput && (rc = makePipe(in)) != 0) return rc;
  if (request.captureOutput && (rc = makePipe(out)) != 0) return rc;
  if (request.captureError && (rc = makePipe(err)) != 0) return rc;

  std::optional<Clock::time_point> deadline;
  // Taken before the spawn, so starting the child counts against the time-out.
  if (timeout) deadline = Clock::now() + *timeout;

  pid_t pid = -1;
  rc = spawnChild(request, in.read.valid() ? in.read.get() : -1,
                  out.write.valid() ? out.write.get() : -1,
                  err.write.valid() ? err.write.get() : -1, pid);
  if (rc != 0) return rc;
  // The child holds its own copies; ours must go so end of file can arrive.
  in.read.reset();
  out.write.reset();
  err.write.reset();

  SigpipeGuard sigpipe;
  // The conditional yields a temporary copy, and binding it to this reference keeps it alive until
  // the function returns.
  const std::string& input = request.standardInput ? *request.standardInput : std::string();
  size_t written = 0;
  if (in.write.valid()) {
    setNonBlocking(in.write.get());
    if (input.empty()) in.write.reset();
  }
  if (out.read.valid()) setNonBlocking(out.read.get());
  if (err.read.valid()) setNonBlocking(err.read.get());

  // Output is drained while input is still being fed; writing all input first could deadlock with
  // a child blocked on a full output pipe. The array is rebuilt each round, so closed ends drop
  // out.
  while (in.write.valid() || out.read.valid() || err.read.valid()) {
    if (passed(deadline)) break;
    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    if (in.write.valid()) fds[n++] = {in.write.get(), POLLOUT, 0};
    if (out.read.valid()) fds[n++] = {out.read.get(), POLLIN, 0};
    if (err.read.valid()) fds[n++] = {err.read.get(), POLLIN, 0};
    int ready = ::poll(fds.data(), n, pollTimeout(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in.write.get()) {
        // A pipe may take only part: if 65536 of 100000 bytes go in, the next write starts at
        // 65536 with 34464 left.
        ssize_t w = ::write(in.write.get(), input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 && errno == EPIPE) sigpipe.sawEpipe();
        bool retry = w < 0 && (errno == EAGAIN || errno == EINTR);
        // A child that stops reading early is no error: feeding ends here, and its output and
        // status are still collected.
        if (written == input.size() || (w < 0 && !retry)) in.write.reset();
      } else if (fds[i].fd == out.read.get()) {
        if (!drain(out.read.get(), result.standardOutput)) out.read.reset();
      } else if (fds[i].fd == err.read.get()) {
        if (!drain(err.read.get(), result.standardError)) err.read.reset();
      }
    }
  }
  in.write.reset();
  rc = waitExit(pid, deadline, result);
  // Output written just before the end is still buffered in the pipes.
  if (out.read.valid()) drain(out.read.get(), result.standardOutput);
  // These ends are still open only when the deadline cut the loop short. Being non-blocking, the
  // drain does not wait for a descendant that still holds the write end.
  if (err.read.valid()) drain(err.read.get(), result.standardError);
  return rc;
}

int startProcess(const SpawnRequest& request, pid_t& pid) {
  // Nobody would feed a pipe after this returns, so a request with input is rejected before
  // anything starts.
  if (request.standardInput) return EINVAL;
  return spawnChild(request, -1, -1, -1, pid);
}

int waitForProcess(pid_t pid, std::optional<std::chrono::milliseconds> timeout,
                   SpawnResult& result) {
  result = SpawnResult{};
  std::optional<Clock::time_point> deadline;
  // Counts from this call, not from the child's start.
  if (timeout) deadline = Clock::now() + *timeout;
  return waitExit(pid, deadline, result);
}

std::string selfExecutablePath() {
  std::string buf(4096, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    // readlink cuts a long path silently, so a completely filled buffer may be truncated: 4096
    // bytes returned means another try with 8192.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  constexpr std::string_view kDeleted = " (deleted)";
  // The mark is cut only when no file exists under the full name, so a program really named that
  // way keeps its name.
  if (buf.size() > kDeleted.size() && buf.ends_with(kDeleted) && ::access(buf.c_str(), F_OK) != 0) {
    buf.resize(buf.size() - kDeleted.size());
  }
  return buf;
}

}  // namespace vx::platform
