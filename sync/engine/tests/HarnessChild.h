// The engine test program (tools/vx-sync-harness) as a child process of a
// test, against a local Movari service started by the test: start it on a
// root and a home folder, read the lines it prints, wait for a line, stop it
// with SIGTERM or kill it with SIGKILL, start it again on the same store.
// Also reads the child's store (a plain SQLite file) while the child runs or
// after it died.
//
// Threading: one reader thread per running child collects its lines; every
// method may be called from the test thread. The destructor kills a child
// that still runs.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/tests/UnprivilegedUser.h"

extern char** environ;

namespace vx::testing {

// Runs a query on an SQLite file (it may be written by another connection
// or process meanwhile); every column read as T (int64_t or std::string).
// Empty when the file cannot be read.
template <typename T>
std::vector<std::vector<T>> queryStore(const std::string& path, const std::string& sql) {
  // Read-only first, so that a running child's files are left as they are.
  // A child killed in a write can leave the WAL index needing recovery,
  // which only a writing connection may run (the child's next start would
  // run the same recovery): then the query is made read-write.
  for (int flags : {SQLITE_OPEN_READONLY, SQLITE_OPEN_READWRITE}) {
    std::vector<std::vector<T>> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      continue;
    }
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    if (rc == SQLITE_OK) {
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::vector<T> row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
          if constexpr (std::is_same_v<T, std::string>) {
            const unsigned char* t = sqlite3_column_text(st, i);
            row.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
          } else {
            row.push_back(sqlite3_column_int64(st, i));
          }
        }
        rows.push_back(std::move(row));
      }
    }
    if (rc != SQLITE_DONE) {
      std::fprintf(stderr, "store query failed (%s): %s\n",
                   flags == SQLITE_OPEN_READONLY ? "read-only" : "read-write", sqlite3_errmsg(db));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (rc == SQLITE_DONE) return rows;
  }
  return {};
}

class HarnessChild {
 public:
  HarnessChild(std::map<std::string, std::string> env, std::string account, std::string password,
               std::string root, std::string home)
      : env_(std::move(env)),
        account_(std::move(account)),
        password_(std::move(password)),
        root_(std::move(root)),
        home_(std::move(home)) {}
  ~HarnessChild() { kill9(); }
  HarnessChild(const HarnessChild&) = delete;
  HarnessChild& operator=(const HarnessChild&) = delete;

  // Starts later children as the unprivileged test user (see
  // UnprivilegedUser.h), so file modes bind them as they bind a user; the
  // caller hands that user the root and home folders. A child that cannot
  // switch exits with 126 before running anything.
  void setUnprivileged(bool on) { unprivileged_ = on; }
  // Later children start through `launcher` (a program and its first
  // arguments, say one that enters a mount namespace of its own), which
  // must exec the program's command line given after them, so the child's
  // process is still the program's. Empty: the program itself.
  void setLauncher(std::vector<std::string> launcher) { launcher_ = std::move(launcher); }
  // Later children get these arguments after the usual ones.
  void setExtraArgs(std::vector<std::string> args) { extraArgs_ = std::move(args); }
  // The running child's process (-1 when none).
  pid_t pid() const { return pid_; }

  // Starts the program; false when it cannot be started.
  bool start() {
    if (pid_ > 0) return false;
    // Everything the child needs is built before fork(): between fork and
    // exec only async-signal-safe calls are allowed (the test process runs
    // threads).
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env_) vars[k] = v;
    vars["VX_HARNESS_PW"] = password_;
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : vars) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = std::string(VX_BINARY_DIR) + "/tools/vx-sync-harness";
    std::vector<std::string> args = {
        exe,   "--account", account_, "--password-env", "VX_HARNESS_PW", "--root",
        root_, "--home",    home_};
    args.insert(args.end(), extraArgs_.begin(), extraArgs_.end());
    if (!launcher_.empty()) {
      args.insert(args.begin(), launcher_.begin(), launcher_.end());
      exe = launcher_.front();
    }
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::string errPath = home_ + "/harness-stderr.txt";

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (err >= 0) ::dup2(err, 2);
      if (unprivileged_) {
        // The program is opened before the switch, so a build folder the
        // user may not search (under /root, say) still runs.
        const int program = ::open(exe.c_str(), O_PATH | O_CLOEXEC);
        if (program < 0 || !becomeUnprivilegedUser()) ::_exit(126);
        ::syscall(SYS_execveat, program, "", argv.data(), envp.data(), AT_EMPTY_PATH);
        ::_exit(127);
      }
      ::execve(exe.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    pid_ = pid;
    {
      std::lock_guard lock(mutex_);
      lines_.clear();
      eof_ = false;
    }
    reader_ = std::thread([this, fd = fds[0]] {
      FILE* in = ::fdopen(fd, "r");
      char buf[4096];
      while (in && std::fgets(buf, sizeof buf, in)) {
        std::string line(buf);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        std::lock_guard lock(mutex_);
        // VX_HARNESS_ECHO=1 shows the child's lines while a test runs.
        if (std::getenv("VX_HARNESS_ECHO")) std::fprintf(stderr, "harness: %s\n", line.c_str());
        lines_.push_back(line);
        cv_.notify_all();
      }
      if (in) std::fclose(in);
      std::lock_guard lock(mutex_);
      eof_ = true;
      cv_.notify_all();
    });
    return true;
  }

  bool running() const { return pid_ > 0; }

  // Waits until `pred` holds over the lines printed since start(); false
  // on timeout or when the child's output ended first.
  bool waitLines(const std::function<bool(const std::vector<std::string>&)>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return pred(lines_) || eof_; }) && pred(lines_);
  }
  bool waitLine(const std::string& line,
                std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return waitLines(
        [&](const std::vector<std::string>& l) {
          for (const auto& x : l)
            if (x == line) return true;
          return false;
        },
        timeout);
  }
  // Waits for `line` printed after the first `after` lines.
  bool waitLineAfter(size_t after, const std::string& line,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return waitLines(
        [&](const std::vector<std::string>& l) {
          for (size_t i = after; i < l.size(); ++i)
            if (l[i] == line) return true;
          return false;
        },
        timeout);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  size_t lineCount() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }

  // SIGKILL, then reaps the child. No-op when it does not run.
  void kill9() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (reader_.joinable()) reader_.join();
  }
  // SIGTERM and waits for the exit; the exit status (-1 when it did not
  // exit by itself within 60 s, then it is killed).
  int stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        kill9();
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    if (reader_.joinable()) reader_.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string storePath() const { return home_ + "/.movari/movari.db"; }

  // Queries on the child's store (read-only, may run while the child
  // writes it); empty when the store cannot be read.
  std::vector<std::vector<int64_t>> query(const std::string& sql) const {
    return queryStore<int64_t>(storePath(), sql);
  }
  std::vector<std::vector<std::string>> queryText(const std::string& sql) const {
    return queryStore<std::string>(storePath(), sql);
  }
  int64_t queryOne(const std::string& sql) const {
    auto r = query(sql);
    return r.empty() || r[0].empty() ? -1 : r[0][0];
  }
  // Runs `sql` (statements separated by ";") on the store of a child that
  // is not running, to leave it as a crash at a given point would; false
  // when a statement fails.
  bool writeStore(const std::string& sql) const {
    sqlite3* db = nullptr;
    bool ok =
        sqlite3_open_v2(storePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    char* error = nullptr;
    ok = ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
    if (error) std::fprintf(stderr, "store write failed: %s\n", error);
    sqlite3_free(error);
    sqlite3_close(db);
    return ok;
  }

 private:
  std::map<std::string, std::string> env_;
  std::string account_, password_, root_, home_;
  pid_t pid_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  bool eof_ = false;
  bool unprivileged_ = false;
  std::vector<std::string> extraArgs_;
  std::vector<std::string> launcher_;
};

}  // namespace vx::testing
