/*
 * Checks the text form of the delay, then a real script started by launchAfterDelay() and awaited
 * with waitForProcess(), then the refusal of bad program paths, which comes back as an error code
 * from the call itself.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/DelayedLaunch.h"
#include "platform/Spawn.h"
#include "platform/tests/TestFiles.h"

using namespace std::chrono_literals;
using vx::platform::test::kNastyName;
using vx::platform::test::readFile;
using vx::platform::test::TempDir;
using vx::platform::test::writeFile;

TEST(DelayedLaunch, FormatsTheDelayForSleep) {
  EXPECT_EQ(vx::platform::formatDelaySeconds(3.0), "3.000000");
  EXPECT_EQ(vx::platform::formatDelaySeconds(0.5f), "0.500000");
  // Negative and NaN delays both become zero.
  EXPECT_EQ(vx::platform::formatDelaySeconds(-1), "0.000000");
  EXPECT_EQ(vx::platform::formatDelaySeconds(std::nan("")), "0.000000");
}

TEST(DelayedLaunch, StartsAProgramWithAHostilePathAfterTheDelay) {
  TempDir dir;
  std::string folder = dir.path() + "/" + kNastyName;
  std::filesystem::create_directories(folder);
  std::string program = folder + "/Vexa Drive";
  // The script writes its own path and each argument on a separate line beside itself, so a split
  // or expanded argument would show in the file.
  writeFile(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$(dirname \"$0\")/out\"\n", 0755);

  pid_t pid = -1;
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(vx::platform::launchAfterDelay(program, {"-73", "two words", "$(id)"}, 0.2, pid), 0);
  vx::platform::SpawnResult r;
  ASSERT_EQ(vx::platform::waitForProcess(pid, 20s, r), 0);
  // Only the lower bound is checked, so a slow machine does not fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(readFile(folder + "/out"), program + "\n-73\ntwo words\n$(id)\n");
}

TEST(DelayedLaunch, RefusesARelativeProgram) {
  pid_t pid = -1;
  EXPECT_EQ(vx::platform::launchAfterDelay("-x", {}, 0, pid), EINVAL);
  EXPECT_EQ(vx::platform::launchAfterDelay("", {}, 0, pid), EINVAL);
}
