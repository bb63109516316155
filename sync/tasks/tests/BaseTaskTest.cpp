// What the task base gives a kind that overrides only processTask().
#include <gtest/gtest.h>

#include <set>

#include "foundation/base/QVErrorCodes.h"
#include "sync/tasks/BaseTask.h"
#include "sync/tasks/TaskTexts.h"
#include "sync/tasks/tests/SyncWorld.h"

namespace vx::testing {
namespace {

// PlainTask overrides processTask() alone and finishes at once with kQVSuccess, so what the tests
// read from its other methods comes from BaseTask. One test walks through those inherited answers,
// the other builds a PlainTask per type number to see which types report a parked retry.
class PlainTask : public BaseTask {
 public:
  using BaseTask::BaseTask;
  void processTask(TaskCompletion done) override { done(kQVSuccess); }
};

class BaseTaskTest : public SyncWorld {};

TEST_F(BaseTaskTest, DefaultsAreHarmless) {
  PlainTask t(*ctx_, kUpMoveDirTask, kUser);
  EXPECT_EQ(t.taskType(), kUpMoveDirTask);
  EXPECT_EQ(t.targetUserID(), kUser);
  EXPECT_EQ(t.todoReason(), 0);
  EXPECT_EQ(t.getTodoTaskDescription(), "");
  EXPECT_FALSE(t.preprocessTask().has_value());
  EXPECT_FALSE(t.getAddPartPath().has_value());
  EXPECT_FALSE(t.getRemovePartPath().has_value());
  EXPECT_EQ(t.getDirInfo(), nullptr);
  EXPECT_EQ(t.getFileInfo(), nullptr);
  TaskList first, last;
  EXPECT_EQ(t.breakDown(first, last), kQVSuccess);
  EXPECT_TRUE(first.empty() && last.empty());

  // A parked retry of a kind that has none is a cancel, never a stop.
  int32_t code = 1;
  t.processTodoTask([&](int32_t c) { code = c; });
  EXPECT_EQ(code, kQVTaskCancelled);

  t.onStart();
  EXPECT_EQ(logger_->progressTooltip(), std::optional<std::string>(kMetaSyncingTooltip));
}

TEST_F(BaseTaskTest, ParkedRetryFollowsTheKindTable) {
  // The tasks are all of one class here and differ in the type number alone, so the answer has to
  // come from that number: type 8 must say true, type 10 false.
  std::set<int32_t> withRetry = {8, 9, 12, 13, 16, 19, 20};
  for (int32_t type = 0; type <= 23; ++type) {
    PlainTask t(*ctx_, type, kUser);
    EXPECT_EQ(t.hasParkedRetry(), withRetry.count(type) == 1) << type;
  }
}

}  // namespace
}  // namespace vx::testing
