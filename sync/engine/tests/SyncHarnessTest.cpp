// The engine test program as a child process: signs in through the
// MOVARI_* variables and a password variable, syncs, prints one line per
// hub call and stops cleanly on SIGTERM.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "sync/engine/tests/DownloadWorld.h"

namespace vx::testing {
namespace {

TEST(SyncHarness, SyncsAFolderAndStopsOnSigterm) {
  movari::local::ServiceOptions options;
  movari::local::LocalService service(options);
  ASSERT_TRUE(service.start()) << service.lastError();
  int64_t uid = service.addAccount("carol", "pw-carol");
  // mkdtemp replaces the X's in place, so the template must be a writable array and is copied into
  // base only afterwards.
  char tmpl[] = "/tmp/vx-harness-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string base = tmpl;
  writeFile(base + "/root/hello.txt", "hello");

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // If exec fails, the child leaves through _exit(127), so it never runs the rest of the test or
  // the parent's cleanup.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    for (const auto& [k, v] : service.environment()) ::setenv(k.c_str(), v.c_str(), 1);
    ::setenv("VX_TEST_PW", "pw-carol", 1);
    std::string exe = std::string(VX_BINARY_DIR) + "/tools/vx-sync-harness";
    ::execl(exe.c_str(), exe.c_str(), "--account", "carol", "--password-env", "VX_TEST_PW",
            "--root", (base + "/root").c_str(), "--home", (base + "/home").c_str(), nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  FILE* out = ::fdopen(fds[0], "r");
  std::vector<std::string> lines;
  char buf[4096];
  bool ready = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // End of file also ends the loop, so a child that dies early fails the checks below without
  // using up the deadline.
  while (std::chrono::steady_clock::now() < deadline && std::fgets(buf, sizeof buf, out)) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
    ready = ready || line.starts_with("ready ");
    // The file can reach the service before the pass ends; waiting for a "hub finish" line as well
    // keeps SIGTERM from landing mid-pass.
    if (ready && service.treeOf(uid).count("/hello.txt") && line == "hub finish") break;
  }
  EXPECT_TRUE(ready);
  EXPECT_EQ(service.treeOf(uid).count("/hello.txt"), 1u);
  ::kill(pid, SIGTERM);
  while (std::fgets(buf, sizeof buf, out)) lines.emplace_back(buf);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::fclose(out);
  // A child killed by SIGTERM's default action would fail here; it must catch the signal and exit
  // by itself.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_FALSE(lines.empty());
  // Lines read after the kill keep their newline, unlike those from the first loop.
  EXPECT_EQ(lines.back(), "stopped\n");
  std::error_code ec;
  fs::remove_all(base, ec);
}

}  // namespace
}  // namespace vx::testing
