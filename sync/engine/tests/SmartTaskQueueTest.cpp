// The task queue on its own: lists, counts, store batches and tooltips.
#include <gtest/gtest.h>

#include "sync/engine/SmartTaskQueue.h"
#include "sync/engine/tests/EngineWorld.h"

namespace vx::testing {
namespace {

using Lines = std::vector<std::string>;

// Works on a queue of its own, built over the world's store and logger. Nothing drains it in the
// background: a test adds, pops, retries and cancels by hand, so counts and tooltips can be
// checked after each call.
class SmartTaskQueueTest : public EngineWorld {
 protected:
  void SetUp() override {
    EngineWorld::SetUp();
    queue_ = std::make_unique<SmartTaskQueue>(*store_, *logger_);
  }
  void TearDown() override {
    // The queue was built on the base's store and logger, so it has to go before they are torn
    // down.
    queue_.reset();
    EngineWorld::TearDown();
  }
  // Reads the order by rotation: retryTask() moves the head to the end, so after getTasksCount()
  // turns the list stands as before. A, B, Y becomes B, Y, A, then Y, A, B, then A, B, Y again.
  // The cast needs every listed task to be a ScriptedTask.
  Lines normal() {
    Lines out;
    for (size_t i = 0; i < queue_->getTasksCount(); ++i) {
      out.push_back(static_cast<ScriptedTask&>(*queue_->getCurrentTaskInfo()).name());
      queue_->retryTask();
    }
    return out;
  }
  std::unique_ptr<SmartTaskQueue> queue_;
};

TEST_F(SmartTaskQueueTest, HeadsAndTheirCodes) {
  TaskPtr t;
  EXPECT_EQ(queue_->getTask(t), kQVNothingToDo);
  EXPECT_EQ(queue_->getTodoTask(t), kQVNothingToDo);
  queue_->addTodoTasks({task("P", {}), task("Q", {})});
  EXPECT_EQ(queue_->getTask(t), kQVOnlyTodoTasksLeft);
  EXPECT_EQ(queue_->getTodoTask(t), kQVSuccess);
  EXPECT_EQ(static_cast<ScriptedTask&>(*t).name(), "P");
  queue_->addTasks({task("A", {})}, 0);
  EXPECT_EQ(queue_->getTask(t), kQVSuccess);
  EXPECT_EQ(static_cast<ScriptedTask&>(*t).name(), "A");
  EXPECT_EQ(queue_->getTasksCount(), 1u);  // getTask does not take it

  // Taking from an empty list is refused, not fatal.
  queue_->clearAll();
  queue_->popTopTask();
  queue_->popTopTodoTask();
  queue_->cancelCurrentTodoTask();
  queue_->retryTodoTask();
  queue_->retryTask();
  EXPECT_EQ(queue_->cancelCurrentTask(), kQVTaskCancelled);
  // Popping an empty list must not count as a finished task.
  EXPECT_EQ(queue_->curFinishedTasksCount(), 0u);
}

TEST_F(SmartTaskQueueTest, PrependAndAppendKeepOrderAndRecountTheTotal) {
  exec("create table probe (name text)");
  queue_->addTasks({task("X", {}), task("Y", {})}, 1);
  EXPECT_EQ(logger_->mainTooltip(), std::optional<std::string>("正在下行，任务总数：2，已完成：0"));
  queue_->popTopTask();  // X done
  // The total includes finished tasks: one waiting plus one done is still 2.
  EXPECT_EQ(logger_->mainTooltip(), std::optional<std::string>("正在下行，任务总数：2，已完成：1"));

  auto a = task("A", {});
  auto b = task("B", {});
  auto c = task("C", {});
  size_t mark = SqlTrace::instance().mark();
  queue_->prependTasks({a, b});  // no store changes: no transaction
  EXPECT_EQ(SqlTrace::instance().countSince(mark, path_, "begin exclusive transaction"), 0u);
  EXPECT_EQ(normal(), (Lines{"A", "B", "Y"}));
  EXPECT_EQ(queue_->totalTasksCount(), 4u);
  EXPECT_EQ(logger_->mainTooltip(), std::optional<std::string>("正在下行，任务总数：4，已完成：1"));

  c->dict = SQLDict{"insert into probe (name) values ('C')", {}};
  auto d = task("D", {});
  d->dict = SQLDict{"insert into probe (name) values ('D')", {}};
  mark = SqlTrace::instance().mark();
  queue_->appendTasks({c, d});
  // Both inserts share one transaction, opened once for the whole batch.
  EXPECT_EQ(SqlTrace::instance().countSince(mark, path_, "begin exclusive transaction"), 1u);
  EXPECT_EQ(count("select count(*) from probe"), 2);
  EXPECT_EQ(normal(), (Lines{"A", "B", "Y", "C", "D"}));
  EXPECT_EQ(journal_.lines(), (Lines{"pre A", "pre B", "pre C", "pre D"}));

  for (int i = 0; i < 4; ++i) queue_->popTopTask();
  // Five listed plus the finished X make 6; four more pops raise the finished count from 1 to 5.
  EXPECT_EQ(logger_->mainTooltip(), std::optional<std::string>("正在下行，任务总数：6，已完成：5"));
  queue_->popTopTask();
  // Emptying the list clears the tooltip instead of showing 6 of 6.
  EXPECT_EQ(logger_->mainTooltip(), std::nullopt);
}

TEST_F(SmartTaskQueueTest, SixCancelsInARowGiveUpFiveAndASuccessDoNot) {
  TaskList batch;
  for (int i = 0; i < 20; ++i) batch.push_back(task("T" + std::to_string(i), {}));
  queue_->addTasks(batch, 0);
  queue_->addTodoTask(task("P", {}));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(queue_->cancelCurrentTask(), kQVTaskCancelled);
  // A success resets the run of cancels, so the next five count from zero.
  queue_->popTopTask();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(queue_->cancelCurrentTask(), kQVTaskCancelled);
  EXPECT_EQ(queue_->continuousCanceledTasksCount(), 5);
  EXPECT_EQ(queue_->getTodoTasksCount(), 1u);
  // Only 12 of the 20 tasks have been taken by now, so the zero counts below come from giving up,
  // which empties both lists.
  EXPECT_EQ(queue_->cancelCurrentTask(), kQVTooManyCancels);
  EXPECT_EQ(queue_->getTasksCount(), 0u);
  EXPECT_EQ(queue_->getTodoTasksCount(), 0u);
  EXPECT_EQ(queue_->continuousCanceledTasksCount(), 0);
}

TEST_F(SmartTaskQueueTest, WarningSlotFollowsTheHeadOfTheTodoList) {
  queue_->addTodoTask(task("P", {}));
  queue_->addTodoTasks({task("Q", {}), task("R", {})});
  EXPECT_EQ(logger_->waringTooltip(), std::optional<std::string>("waiting: P"));
  // The list is now Q, R, P, while the slot still names P.
  queue_->retryTodoTask();  // P to the end: the slot is not refreshed
  EXPECT_EQ(logger_->waringTooltip(), std::optional<std::string>("waiting: P"));
  queue_->popTopTodoTask();  // Q leaves: R heads
  EXPECT_EQ(logger_->waringTooltip(), std::optional<std::string>("waiting: R"));
  queue_->cancelCurrentTodoTask();
  EXPECT_EQ(logger_->waringTooltip(), std::optional<std::string>("waiting: P"));
  queue_->popTopTodoTask();
  EXPECT_EQ(logger_->waringTooltip(), std::nullopt);
}

}  // namespace
}  // namespace vx::testing
