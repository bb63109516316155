#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "foundation/base/ProcessUtils.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ProcessUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/vx-process-XXXXXX";
    dir_ = ::mkdtemp(tmpl.data());
    // A folder name that breaks any command built as shell text.
    nasty_ = dir_ + "/Vexa \"Drive\" 'x' $HOME `id` ;&|";
    std::filesystem::create_directories(nasty_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A program that writes its own path and arguments, one a line, to "out"
  // beside itself.
  std::string makeRecorder() {
    std::string program = nasty_ + "/VexaDrive";
    std::ofstream(program)
        << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$(dirname \"$0\")/out\"\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return program;
  }

  // Waits for the one child this test started (the relaunch helper, which
  // becomes the relaunched program).
  static int waitForChild() {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(-1, &status, 0);
    } while (r < 0 && errno == EINTR);
    return r < 0 ? -1 : status;
  }

  std::string dir_;
  std::string nasty_;
};

TEST_F(ProcessUtilsTest, RelaunchStartsTheTargetWithExactlyTheArgumentsAndTerminates) {
  std::string program = makeRecorder();
  int terminated = 0;
  vx::launchTargetAppAfterDelayAndTerminateAtOnce([&] { ++terminated; }, program,
                                                  {"RenameBundleArg"}, 0.0f);
  EXPECT_EQ(terminated, 1);
  int status = waitForChild();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(nasty_ + "/out"), program + "\nRenameBundleArg\n");

  // No arguments: the program gets none.
  vx::launchTargetAppAfterDelayAndTerminateAtOnce([&] { ++terminated; }, program, {}, 0.0f);
  waitForChild();
  EXPECT_EQ(readFile(nasty_ + "/out"), program + "\n");
}

TEST_F(ProcessUtilsTest, RelaunchOfItselfPassesTheReasonCode) {
  // This test program relaunched with a filter that matches nothing and a
  // report file: the report proves the restart happened with our arguments.
  std::string report = nasty_ + "/report.json";
  int terminated = 0;
  vx::relaunchAfterDelayAndTerminateAtOnce(
      [&] { ++terminated; }, {"--gtest_filter=-*", "--gtest_output=json:" + report}, 0.0f);
  EXPECT_EQ(terminated, 1);
  int status = waitForChild();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(readFile(report).find("\"tests\": 0"), std::string::npos);
}

TEST_F(ProcessUtilsTest, FailedRelaunchStillTerminates) {
  int terminated = 0;
  vx::launchTargetAppAfterDelayAndTerminateAtOnce([&] { ++terminated; }, "relative/app", {"0"},
                                                  0.0f);
  EXPECT_EQ(terminated, 1);
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // no child was started
}

TEST_F(ProcessUtilsTest, ExecuteReturnsOutputOnlyWhenItIsText) {
  EXPECT_EQ(vx::execute("/bin/sh", {"-c", "printf '%s|' \"$@\"", "sh", "a b", "$HOME", "`id`"}),
            "a b|$HOME|`id`|");
  EXPECT_EQ(vx::execute("printf", {"中文"}), "中文");
  // A program that reads its input finds it empty instead of blocking.
  EXPECT_EQ(vx::execute("/bin/cat"), "");
  EXPECT_EQ(vx::execute("/bin/sh", {"-c", "printf '\\377\\376'"}), std::nullopt);
  EXPECT_EQ(vx::execute("/bin/sh", {"-c", "printf '\\355\\240\\200'"}), std::nullopt);  // surrogate
  EXPECT_EQ(vx::execute(dir_ + "/missing"), std::nullopt);
}

TEST_F(ProcessUtilsTest, AsyncExecuteRunsInTheBackground) {
  std::string marker = nasty_ + "/marker";
  vx::asyncExecute("/bin/sh", {"-c", "printf done > \"$1\"", "sh", marker});
  std::string content;
  for (int i = 0; i < 6000 && content.empty(); ++i) {  // 60 s at most
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    content = readFile(marker);
  }
  EXPECT_EQ(content, "done");
  vx::renameToVexaDrive();  // nothing to rename on Linux; must not end the process
}

}  // namespace
