// The task processor running small-file transfers side by side: scripted
// tasks that the test holds and releases, on the real queues with real
// transfer assistants as lanes.
#include <gtest/gtest.h>

#include <memory>

#include "sync/engine/tests/EngineWorld.h"
#include "sync/tasks/TransferAssistant.h"

namespace vx::testing {
namespace {

class SideBySideRunsTest : public EngineWorld {
 protected:
  void SetUp() override {
    EngineWorld::SetUp();
    processor_->setTransferAssistant(
        std::make_shared<TransferAssistant>(*client_, *store_, *logger_,
                                            processor_->taskProcessorQueue()),
        {[this] { ++transferStops_; }, {}});
  }
  ScriptedPtr small(const std::string& name, std::vector<int32_t> runs,
                    std::vector<std::string> keys = {}) {
    auto t = task(name, std::move(runs));
    t->mode = ScriptedTask::Mode::Hold;
    keys.push_back("path:" + name);
    t->keys = keys;
    return t;
  }
  ScriptedPtr alone(const std::string& name, std::vector<int32_t> runs = {0}) {
    auto t = task(name, std::move(runs), {}, kUpAddDirTask);
    t->mode = ScriptedTask::Mode::Hold;
    return t;
  }
  std::vector<std::string> held(const std::vector<ScriptedPtr>& tasks) {
    std::vector<std::string> out;
    for (auto& t : tasks)
      if (t->held.isHeld()) out.push_back(t->name());
    return out;
  }
  size_t inFlight() {
    return read<size_t>([&] { return processor_->runsInFlight(); });
  }
  // Waits until exactly `names` of `tasks` are held and nothing more moves.
  void expectHeld(const std::vector<ScriptedPtr>& tasks, std::vector<std::string> names) {
    EXPECT_TRUE(waitFor([&] { return held(tasks) == names; }));
    settle();
    EXPECT_EQ(held(tasks), names);
  }

  int transferStops_ = 0;
};

TEST_F(SideBySideRunsTest, SmallTransfersOverlapOnlyBetweenBarriersAndNeverShareAKey) {
  auto dir = alone("D");
  auto s1 = small("S1", {0}, {"content:x"});
  auto s2 = small("S2", {0});
  auto s3 = small("S3", {0});
  auto twin = small("T", {0}, {"content:x"});  // shares a key with S1
  auto barrier = alone("B");
  auto s4 = small("S4", {0});
  std::vector<ScriptedPtr> all{dir, s1, s2, s3, twin, barrier, s4};
  ASSERT_EQ(add({dir, s1, s2, s3, twin, barrier, s4}), kQVTasksQueued);

  // The folder runs alone; what follows waits for it.
  expectHeld(all, {"D"});
  dir->held.release(0);
  expectHeld(all, {"S1", "S2", "S3"});
  EXPECT_EQ(inFlight(), 3u);
  // A later finisher goes first; the twin still waits for S1.
  s2->held.release(0);
  expectHeld(all, {"S1", "S3"});
  s1->held.release(0);
  expectHeld(all, {"S3", "T"});
  // The barrier waits for every small run before it, and runs alone.
  s3->held.release(0);
  twin->held.release(0);
  expectHeld(all, {"B"});
  barrier->held.release(0);
  expectHeld(all, {"S4"});
  s4->held.release(0);
  ASSERT_TRUE(waitIdle());
  EXPECT_TRUE(errors().empty());
  for (auto& t : all) EXPECT_EQ(journal_.count("succeed " + t->name()), 1u) << t->name();
}

TEST_F(SideBySideRunsTest, AtMostEightRunAtOnce) {
  std::vector<ScriptedPtr> all;
  TaskList batch;
  for (int i = 0; i < 10; ++i) {
    all.push_back(small("S" + std::to_string(i), {0}));
    batch.push_back(all.back());
  }
  ASSERT_EQ(add(batch), kQVTasksQueued);
  expectHeld(all, {"S0", "S1", "S2", "S3", "S4", "S5", "S6", "S7"});
  all[5]->held.release(0);
  expectHeld(all, {"S0", "S1", "S2", "S3", "S4", "S6", "S7", "S8"});
  // S9 is left out: it may start while the others are being released.
  for (size_t i = 0; i + 1 < all.size(); ++i)
    if (all[i]->held.isHeld()) all[i]->held.release(0);
  ASSERT_TRUE(waitFor([&] { return all[9]->held.isHeld(); }));
  all[9]->held.release(0);
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(journal_.count("succeed S9"), 1u);
}

TEST_F(SideBySideRunsTest, AFailureWaitsForTheOthersInFlightAndNothingNewStartsMeanwhile) {
  std::vector<ScriptedPtr> all;
  TaskList batch;
  const std::vector<int32_t> codes = {kQVFileAccessErr, 0, kQVTaskCancelled, 0, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < codes.size(); ++i) {
    all.push_back(small("S" + std::to_string(i), {codes[i]}));
    batch.push_back(all.back());
  }
  ASSERT_EQ(add(batch), kQVTasksQueued);
  ASSERT_TRUE(waitFor([&] { return held(all).size() == 8; }));

  all[0]->held.release(kQVFileAccessErr);
  all[1]->held.release(0);
  settle();
  // The park is held back and the freed lane stays idle.
  EXPECT_EQ(journal_.count("failed S0"), 0u);
  EXPECT_EQ(journal_.count("succeed S1"), 1u);
  EXPECT_FALSE(all[8]->held.isHeld());
  all[2]->held.release(kQVTaskCancelled);
  for (size_t i = 3; i < 8; ++i) all[i]->held.release(0);
  // Once the last is back the held codes are handled, then S8 runs.
  ASSERT_TRUE(waitFor([&] { return all[8]->held.isHeld(); }));
  EXPECT_EQ(journal_.count("failed S0"), 1u);
  EXPECT_EQ(journal_.count("cancel S2"), 1u);
  all[8]->held.release(0);
  ASSERT_TRUE(waitIdle());
  settle();
  EXPECT_EQ(errors(), std::vector<int32_t>{kQVTaskCancelled});
  EXPECT_EQ(todoNames(), std::vector<std::string>{"S0"});
}

TEST_F(SideBySideRunsTest, StopWithSeveralInFlightAnswersOnceAfterTheLastReports) {
  auto s1 = small("S1", {0});
  auto s2 = small("S2", {kQVTransferStopped});
  auto s3 = small("S3", {kQVFileAccessErr});
  auto later = alone("L");
  std::vector<ScriptedPtr> all{s1, s2, s3, later};
  ASSERT_EQ(add({s1, s2, s3, later}), kQVTasksQueued);
  expectHeld(all, {"S1", "S2", "S3"});
  on([&] { processor_->stop(); });
  EXPECT_EQ(transferStops_, 1);
  s2->held.release(kQVTransferStopped);
  s1->held.release(0);
  settle();
  EXPECT_TRUE(errors().empty());
  s3->held.release(kQVFileAccessErr);
  ASSERT_TRUE(waitFor([&] { return errorCount(kQVTransferStopped) == 1; }));
  settle();
  // Every run got its result; the stopped one stays listed with the one
  // that never started, and the stop is answered once.
  EXPECT_EQ(errors(), std::vector<int32_t>{kQVTransferStopped});
  EXPECT_EQ(journal_.count("succeed S1"), 1u);
  EXPECT_EQ(journal_.count("failed S3"), 1u);
  EXPECT_EQ(journal_.count("run L"), 0u);
  EXPECT_EQ(read<size_t>([&] { return processor_->taskQueue().getTasksCount(); }), 2u);
  EXPECT_EQ(todoNames(), std::vector<std::string>{"S3"});
}

TEST_F(SideBySideRunsTest, SixCancelsAcrossRunsInFlightGiveUpOnceAllAreBack) {
  std::vector<ScriptedPtr> all;
  TaskList batch;
  for (int i = 0; i < 7; ++i) {
    all.push_back(small("C" + std::to_string(i), {kQVTaskCancelled}));
    batch.push_back(all.back());
  }
  ASSERT_EQ(add(batch), kQVTasksQueued);
  ASSERT_TRUE(waitFor([&] { return held(all).size() == 7; }));
  for (auto& t : all) t->held.release(kQVTaskCancelled);
  ASSERT_TRUE(waitFor([&] { return errorCount(kQVTooManyCancels) == 1; }));
  settle();
  EXPECT_EQ(errors(), (std::vector<int32_t>{-4, -4, -4, -4, -4, kQVTooManyCancels}));
  // Every run that came back is rolled back, also the seventh.
  for (auto& t : all) EXPECT_EQ(journal_.count("cancel " + t->name()), 1u) << t->name();
  EXPECT_EQ(read<size_t>([&] { return processor_->taskQueue().getTasksCount(); }), 0u);
}

}  // namespace
}  // namespace vx::testing
