// Runs cut off by a processor reset (clearAll, a restart, a resume landing
// before a stop was answered) while their task still waits on a callback:
// the processor alone owns such a task, as it owns the real ones, and the
// callback the task left behind reaches it through a bare pointer, as the
// transfer assistant's and the client's callbacks reach the file tasks.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "sync/engine/tests/EngineWorld.h"
#include "sync/tasks/TransferAssistant.h"

namespace vx::testing {
namespace {

// Callbacks the tasks left pending, by task name; the test answers them.
class PendingCallbacks {
 public:
  void add(const std::string& name, std::function<void(int32_t)> fn) {
    std::lock_guard lock(mutex_);
    pending_[name] = std::move(fn);
  }
  bool has(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return pending_.count(name) > 0;
  }
  void answer(const std::string& name, int32_t code) {
    std::function<void(int32_t)> fn;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(name);
      ASSERT_NE(it, pending_.end()) << name;
      fn = std::move(it->second);
      pending_.erase(it);
    }
    fn(code);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    pending_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::function<void(int32_t)>> pending_;
};

// A task that keeps its completion as a member and leaves a callback
// capturing `this` behind, as the file tasks do. Its first runs may report
// at once (`inlineCodes`); later ones wait for the test to answer.
class WaitingTask : public BaseTask {
 public:
  WaitingTask(SyncContext& ctx, Journal& journal, PendingCallbacks& pending, std::string name,
              std::optional<std::vector<std::string>> keys, std::deque<int32_t> inlineCodes = {})
      : BaseTask(ctx, keys ? kUpAddFileTask : kUpAddDirTask, 7),
        journal_(journal),
        pending_(pending),
        name_(std::move(name)),
        keys_(std::move(keys)),
        inlineCodes_(std::move(inlineCodes)) {}

  void processTask(TaskCompletion done) override { run(std::move(done)); }
  void processTodoTask(TaskCompletion done) override { run(std::move(done)); }
  bool hasParkedRetry() const override { return true; }
  void onSucceed() override { journal_.add("succeed " + name_); }
  void onFailed() override { journal_.add("failed " + name_); }
  void onFailedTodo() override { journal_.add("failedTodo " + name_); }
  void onCancel() override { journal_.add("cancel " + name_); }
  void onCancelTodo() override { journal_.add("cancelTodo " + name_); }
  std::optional<std::vector<std::string>> sideBySideKeys() const override { return keys_; }

 private:
  void run(TaskCompletion done) {
    if (!inlineCodes_.empty()) {
      const int32_t code = inlineCodes_.front();
      inlineCodes_.pop_front();
      done(code);
      return;
    }
    done_ = std::move(done);
    pending_.add(name_, [this](int32_t code) { answered(code); });
  }
  void answered(int32_t code) {
    journal_.add("answered " + name_);
    done_(code);
  }

  Journal& journal_;
  PendingCallbacks& pending_;
  std::string name_;
  std::optional<std::vector<std::string>> keys_;
  std::deque<int32_t> inlineCodes_;
  TaskCompletion done_;
};

class RetiredRunsTest : public EngineWorld {
 protected:
  void SetUp() override {
    EngineWorld::SetUp();
    // Real assistants as lanes, so small files run side by side.
    processor_->setTransferAssistant(
        std::make_shared<TransferAssistant>(*client_, *store_, *logger_,
                                            processor_->taskProcessorQueue()),
        {[] {}, {}});
  }
  void TearDown() override {
    pending_.clear();
    EngineWorld::TearDown();
  }

  std::shared_ptr<WaitingTask> waiting(const std::string& name, bool small,
                                       std::deque<int32_t> inlineCodes = {}) {
    std::optional<std::vector<std::string>> keys;
    if (small) keys = std::vector<std::string>{"path:" + name};
    return std::make_shared<WaitingTask>(*ctx_, journal_, pending_, name, keys,
                                         std::move(inlineCodes));
  }
  bool waitPending(const std::string& name) {
    return waitFor([&] { return pending_.has(name); });
  }
  // Nothing but the answer of each old run, and no life-cycle call.
  void expectOnlyAnswered(const std::vector<std::string>& old) {
    for (const auto& name : old) {
      EXPECT_EQ(journal_.count("answered " + name), 1u) << name;
      for (const char* call : {"succeed ", "failed ", "failedTodo ", "cancel ", "cancelTodo "})
        EXPECT_EQ(journal_.count(call + name), 0u) << call << name;
    }
  }

  PendingCallbacks pending_;
};

TEST_F(RetiredRunsTest, RunsCutOffByAResetLiveUntilTheyAnswerAndTheirResultIsDropped) {
  struct Cut {
    const char* name;
    // Resets the processor and hands it `next`, on the manager queue.
    std::function<void(TaskProcessor&, const TaskPtr& next)> apply;
  };
  const std::string root = root_;
  const std::vector<Cut> cuts = {
      {"restart, then a new batch",
       [root](TaskProcessor& p, const TaskPtr& next) {
         p.restart();
         EXPECT_EQ(p.addTasks({next}, 0, root), kQVTasksQueued);
       }},
      {"a resume before the stop was answered",
       [](TaskProcessor& p, const TaskPtr& next) {
         p.stop();
         EXPECT_EQ(p.addResumeTasks({next}, 1, {}), kQVTasksQueued);
       }},
  };
  int round = 0;
  for (const Cut& cut : cuts) {
    for (size_t width : {size_t{1}, size_t{3}}) {
      SCOPED_TRACE(std::string(cut.name) + ", runs in flight: " + std::to_string(width));
      journal_.clear();
      const bool small = width > 1;
      std::vector<std::string> old;
      std::vector<std::weak_ptr<WaitingTask>> weak;
      {
        TaskList batch;
        for (size_t i = 0; i < width; ++i) {
          old.push_back("old" + std::to_string(round) + "_" + std::to_string(i));
          auto t = waiting(old.back(), small);
          weak.push_back(t);
          batch.push_back(std::move(t));
        }
        ASSERT_EQ(add(batch), kQVTasksQueued);
      }  // from here the processor alone holds the old tasks
      for (const auto& name : old) ASSERT_TRUE(waitPending(name)) << name;

      auto next = task("next" + std::to_string(round++), {0});
      next->keys = std::vector<std::string>{"path:next"};
      next->mode = ScriptedTask::Mode::Hold;
      on([&] { cut.apply(*processor_, next); });
      settle();
      // The new work waits while the old runs are out: they may still use
      // the lanes it would be handed.
      EXPECT_FALSE(next->held.isHeld());
      for (size_t i = 0; i < old.size(); ++i) {
        EXPECT_FALSE(weak[i].expired()) << old[i];
        pending_.answer(old[i], 0);
        settle();
        EXPECT_EQ(next->held.isHeld(), i + 1 == old.size()) << old[i];
      }
      expectOnlyAnswered(old);
      for (size_t i = 0; i < old.size(); ++i) EXPECT_TRUE(weak[i].expired()) << old[i];

      ASSERT_TRUE(waitFor([&] { return next->held.isHeld(); }));
      next->held.release(0);
      ASSERT_TRUE(waitIdle());
      EXPECT_EQ(journal_.count("succeed " + next->name()), 1u);
    }
  }
}

TEST_F(RetiredRunsTest, ATodoRunCutOffByARestartLivesUntilItAnswers) {
  std::weak_ptr<WaitingTask> weak;
  {
    auto parked = waiting("parked", false, {kQVFileAccessErr});
    weak = parked;
    ASSERT_EQ(add({parked}), kQVTasksQueued);
  }
  ASSERT_TRUE(waitIdle());
  ASSERT_EQ(processor_->getTodoTasksCount(), 1u);
  clock_.advance(std::chrono::milliseconds(kTodoRetryIntervalMs + 1));
  int64_t stamp = 0;
  on([&] {
    ASSERT_TRUE(processor_->isNeedRetryTodoTask(stamp));
    processor_->processTodoTask();
  });
  ASSERT_TRUE(waitPending("parked"));

  auto next = task("next", {0});
  next->mode = ScriptedTask::Mode::Hold;
  on([&] {
    processor_->restart();
    EXPECT_EQ(processor_->addTasks({next}, 0, root_), kQVTasksQueued);
  });
  settle();
  EXPECT_FALSE(next->held.isHeld());
  EXPECT_FALSE(weak.expired());
  pending_.answer("parked", 0);
  ASSERT_TRUE(waitFor([&] { return next->held.isHeld(); }));
  settle();
  EXPECT_EQ(journal_.count("answered parked"), 1u);
  EXPECT_EQ(journal_.count("succeed parked"), 0u);
  EXPECT_TRUE(weak.expired());
  next->held.release(0);
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(journal_.count("succeed next"), 1u);
}

}  // namespace
}  // namespace vx::testing
