// Restart and log-out start a real new process: the relaunch helper runs a
// stand-in program 3 s later with the reason as its only argument.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/ProcessLifecycle.h"
#include "app/tests/HubWorld.h"

namespace vx::test {
namespace {

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The probe's record: the start time and the arguments of one run.
struct ProbeRun {
  int64_t startedMs = 0;
  std::vector<std::string> args;
};

std::optional<ProbeRun> waitForRun(const std::string& file) {
  for (int i = 0; i < 1200; ++i) {  // 60 s at most: a loaded machine
    std::ifstream in(file);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line);
    if (!lines.empty() && lines.back().empty()) {
      ProbeRun run;
      run.startedMs = std::stoll(lines[0]);
      run.args.assign(lines.begin() + 1, lines.end() - 1);
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

TEST(Restart, RestartAndLogoutRelaunchWithTheReasonThreeSecondsLater) {
  HubWorld restarting;
  restarting.seedSignedIn();
  HubWorld loggingOut;
  loggingOut.seedSignedIn();
  loggingOut.hub->startWithCallback(nullptr);
  ASSERT_TRUE(loggingOut.pumpUntil([&] { return loggingOut.lines.has("engine start"); }));

  ProcessLifecycle probe(VX_RELAUNCH_PROBE);
  restarting.lifecycleOverride = &probe;
  restarting.makeHub();
  loggingOut.lifecycleOverride = &probe;
  loggingOut.makeHub();
  ASSERT_EQ(loggingOut.db->initDB([] {}), 0);

  // The helper reads the output file's name from the environment it
  // inherits at its start.
  const std::string restartOut = restarting.dir.path() + "/runs";
  const std::string logoutOut = loggingOut.dir.path() + "/runs";
  setenv("VX_RELAUNCH_PROBE_OUT", restartOut.c_str(), 1);
  const int64_t restartAsked = nowMs();
  restarting.hub->restartApp(kRestartDBRecovery);
  setenv("VX_RELAUNCH_PROBE_OUT", logoutOut.c_str(), 1);
  const int64_t logoutAsked = nowMs();
  loggingOut.hub->logout();
  unsetenv("VX_RELAUNCH_PROBE_OUT");

  // Nothing more runs in a process that asked for a restart.
  EXPECT_TRUE(restarting.hub->isTerminating());
  loggingOut.hub->loginSuccess();
  EXPECT_EQ(loggingOut.lines.count("engine start"), 1u);
  // Log-out cleared the user before the restart.
  EXPECT_EQ(loggingOut.global("curUserID"), "0");
  EXPECT_EQ(loggingOut.global("accessToken"), "");

  auto restartRun = waitForRun(restartOut);
  auto logoutRun = waitForRun(logoutOut);
  ASSERT_TRUE(restartRun);
  ASSERT_TRUE(logoutRun);
  EXPECT_EQ(restartRun->args, std::vector<std::string>{"-201"});
  EXPECT_EQ(logoutRun->args, std::vector<std::string>{"0"});
  EXPECT_GE(restartRun->startedMs - restartAsked, 3000);
  EXPECT_GE(logoutRun->startedMs - logoutAsked, 3000);
}

}  // namespace
}  // namespace vx::test
