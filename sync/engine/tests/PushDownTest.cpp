// The push server goes down under the engine test program: the engine
// stops and reports the network state, the program probes the service
// every 5 s and restarts the engine, which stops again while the push
// server stays down; once it is back every space is pulled and a change
// made meanwhile arrives. The push channel's back-off starts at a quarter
// of a second instead of a second: the failed polls before it gives up
// (waits of 1, 2, 4, 8 and 16 s between them) then take 8 s instead of 31.
#include "foundation/base/FileDigest.h"
#include "sync/engine/tests/CrashWorld.h"

namespace vx::testing {
namespace {

TEST_F(CrashWorld, PushServerDownStopsTheEngineUntilItAnswersAgain) {
  writeFile(root_ + "before.txt", "before");
  harness_->setExtraArgs({"--push-waits", "2000,250,60000"});
  startHarness();
  ASSERT_TRUE(waitSettled([&] { return service_->treeOf(uid_).count("/before.txt") == 1; }));

  movari::local::Fault down;
  down.path = "/sub";
  down.dropConnection = true;
  service_->addFault(down);
  service_->pushCommand(uid_, "reconn");  // the held poll sends it back to connect

  // Times at which the program reported the network state.
  std::vector<std::chrono::steady_clock::time_point> lost;
  size_t seen = 0;
  auto watch = [&] {
    auto l = harness_->lines();
    for (; seen < l.size(); ++seen)
      if (l[seen] == "hub network-lost") lost.push_back(std::chrono::steady_clock::now());
  };
  ASSERT_TRUE(poll(
      [&] {
        watch();
        return !lost.empty();
      },
      std::chrono::seconds(60)))
      << "no network state";
  ASSERT_NE(service_->putFileAt(uid_, "/during.txt", "during"), 0);
  // The probe restarts the engine after 5 s; the push server still fails.
  ASSERT_TRUE(poll(
      [&] {
        watch();
        return lost.size() >= 2;
      },
      std::chrono::seconds(30)));
  const auto gap = lost[1] - lost[0];
  EXPECT_GE(gap, std::chrono::milliseconds(4500));
  EXPECT_LE(gap, std::chrono::seconds(15));

  service_->clearFaults();
  ASSERT_TRUE(waitSettled([&] { return readFile(root_ + "during.txt") == "during"; }));
  ASSERT_EQ(harness_->stop(), 0);
  expectNoTransferLeft();
  expectTreesAgree();
}

}  // namespace
}  // namespace vx::testing
