/*
 * Tests run real children, mostly /bin/sh scripts, through runProcess, startProcess and
 * waitForProcess, and compare selfExecutablePath with /proc. The return value (0 or an errno
 * value) tells whether the call itself worked, and SpawnResult tells how the child ended, so a
 * test checks the first before it trusts the second.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "platform/Spawn.h"
#include "platform/tests/TestFiles.h"

using namespace std::chrono_literals;
using vx::platform::runProcess;
using vx::platform::SpawnRequest;
using vx::platform::SpawnResult;

namespace {

// The "sh" after the script becomes $0, so `args` start at $1 and "$@" holds exactly them.
SpawnRequest shell(const std::string& script, std::vector<std::string> args = {}) {
  SpawnRequest req;
  req.argv = {"/bin/sh", "-c", script, "sh"};
  req.argv.insert(req.argv.end(), args.begin(), args.end());
  req.captureOutput = true;
  req.captureError = true;
  return req;
}

}  // namespace

TEST(Spawn, ArgumentsReachTheChildUnchanged) {
  // Each of these would change if a shell parsed it again or an empty argument were dropped. The
  // brackets show the borders: "a b" split in two would print [a][b].
  std::vector<std::string> args = {"a b", "$HOME", "`id`", "x;rm -rf /", "\"q\"", "'s'", "", "\n"};
  SpawnResult r;
  ASSERT_EQ(runProcess(shell("for a in \"$@\"; do printf '[%s]' \"$a\"; done", args), 10s, r), 0);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.standardOutput, "[a b][$HOME][`id`][x;rm -rf /][\"q\"]['s'][][\n]");
}

TEST(Spawn, FeedsStandardInputAndCapturesBothStreamsWithoutDeadlock) {
  // Far more than a pipe buffer each way: the child echoes while we write.
  std::string big(3 * 1024 * 1024, 'x');
  // The letters vary (i = 0 gives 'a', i = 97 gives 97 % 26 = 19, 't'), so a lost or swapped block
  // shows in the comparison.
  for (size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + i % 26);
  // cat ends only at end of file, so "done" also proves that the child's input was closed after
  // the last byte.
  SpawnRequest req = shell("cat; echo done >&2");
  req.standardInput = big;
  SpawnResult r;
  ASSERT_EQ(runProcess(req, 30s, r), 0);
  EXPECT_EQ(r.standardOutput, big);
  EXPECT_EQ(r.standardError, "done\n");
}

TEST(Spawn, ReportsExitStatusSignalAndStartErrors) {
  SpawnResult r;
  ASSERT_EQ(runProcess(shell("exit 7"), 10s, r), 0);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitStatus, 7);

  // The shell signals itself, so the end must be reported as a signal and not as an exit status.
  ASSERT_EQ(runProcess(shell("kill -TERM $$"), 10s, r), 0);
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.termSignal, SIGTERM);

  SpawnRequest missing;
  missing.argv = {"/nonexistent/program"};
  EXPECT_EQ(runProcess(missing, 10s, r), ENOENT);
  SpawnRequest empty;
  EXPECT_EQ(runProcess(empty, 10s, r), EINVAL);
}

TEST(Spawn, KillsAChildThatOutlivesTheTimeout) {
  // With exec the killed process is sleep itself; a sleep left behind by a killed shell could hold
  // the output pipes open for 30 s.
  SpawnRequest req = shell("exec sleep 30");
  SpawnResult r;
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(runProcess(req, 200ms, r), 0);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.termSignal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(Spawn, ChildThatIgnoresItsInputDoesNotRaiseSigpipe) {
  SpawnRequest req = shell("exit 0");
  req.standardInput = std::string(4 * 1024 * 1024, 'p');
  SpawnResult r;
  ASSERT_EQ(runProcess(req, 10s, r), 0);
  EXPECT_EQ(r.exitStatus, 0);
  // A blocked SIGPIPE would not end this process but stay pending, so that is checked too.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(Spawn, ReplacesTheEnvironmentAndClosesInheritedDescriptors) {
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // Numbers 0 to 2 exist in the child anyway and would prove nothing about inheritance.
  ASSERT_GE(leaked, 3);
  // $1 is the descriptor's number, looked up in the shell's own /proc/self/fd; ${HOME-unset}
  // prints "unset" only where HOME is missing altogether.
  SpawnRequest req = shell(
      "printf '%s|' \"$ONLY\" \"${HOME-unset}\"; [ -e /proc/self/fd/$1 ] && echo leaked || echo "
      "closed",
      {std::to_string(leaked)});
  req.environment = std::vector<std::string>{"ONLY=yes", "PATH=/usr/bin:/bin"};
  SpawnResult r;
  ASSERT_EQ(runProcess(req, 10s, r), 0);
  ::close(leaked);
  EXPECT_EQ(r.standardOutput, "yes|unset|closed\n");
}

TEST(Spawn, StartsWithoutWaitingAndWaitsLater) {
  vx::platform::test::TempDir dir;
  std::string marker = dir.path() + "/marker";
  SpawnRequest req;
  req.argv = {"/bin/sh", "-c", "read x; echo \"got:$x\" > \"$1\"", "sh", marker};
  pid_t pid = -1;
  ASSERT_EQ(vx::platform::startProcess(req, pid), 0);
  SpawnResult r;
  ASSERT_EQ(vx::platform::waitForProcess(pid, 10s, r), 0);
  EXPECT_EQ(r.exitStatus, 0);
  // Standard input is /dev/null: read sees end of file at once.
  EXPECT_EQ(vx::platform::test::readFile(marker), "got:\n");

  // Input for a child that is merely started is refused, not silently dropped.
  req.standardInput = "x";
  EXPECT_EQ(vx::platform::startProcess(req, pid), EINVAL);
}

TEST(Spawn, FindsItsOwnExecutable) {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(vx::platform::selfExecutablePath(), std::string(buf, static_cast<size_t>(n)));
}

TEST(Spawn, WorksWhenThisProcessHasItsStandardStreamsClosed) {
  // A desktop session may start us with no stdin/stdout: the pipe ends then
  // take the numbers 0 and 1.
  int savedIn = ::dup(0);
  int savedOut = ::dup(1);
  ::close(0);
  ::close(1);
  SpawnRequest req = shell("cat; echo err >&2");
  req.standardInput = "through";
  SpawnResult r;
  // Kept and asserted only after the streams are back: an ASSERT failing here would return with 0
  // and 1 still closed.
  int rc = runProcess(req, 10s, r);
  ::dup2(savedIn, 0);
  ::dup2(savedOut, 1);
  ::close(savedIn);
  ::close(savedOut);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(r.standardOutput, "through");
  EXPECT_EQ(r.standardError, "err\n");
}
