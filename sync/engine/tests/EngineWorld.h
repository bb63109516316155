// Test kinds and a fixture for the task processor and queue: scripted tasks
// that report the codes a test gives them (inline, from another thread, or
// when the test releases them), a journal of their life-cycle calls, the
// real processor on a real "com.movari.syncManagerQueue", and an SQLite
// statement trace that counts store transactions.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base/QVErrorCodes.h"
#include "foundation/dispatch/QueueLabels.h"
#include "foundation/dispatch/SerialQueue.h"
#include "sync/engine/TaskProcessor.h"
#include "sync/tasks/BaseTask.h"
#include "sync/tasks/tests/SyncWorld.h"

namespace vx::testing {

// Every statement SQLite starts, on every connection of the process, with
// the file it belongs to. Installed before any connection opens.
class SqlTrace {
 public:
  static SqlTrace& instance() {
    static SqlTrace trace;
    return trace;
  }
  static void install() { (void)instance(); }

  // Statements run on the database at `file` since the last mark().
  size_t mark() {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }
  std::vector<std::string> since(size_t mark, const std::string& file) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (size_t i = mark; i < lines_.size(); ++i)
      if (lines_[i].first == file) out.push_back(lines_[i].second);
    return out;
  }
  size_t countSince(size_t mark, const std::string& file, const std::string& sql) {
    auto l = since(mark, file);
    return static_cast<size_t>(std::count(l.begin(), l.end(), sql));
  }

 private:
  SqlTrace() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&SqlTrace::attach)); }
  static int attach(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &SqlTrace::onTrace, nullptr);
    return SQLITE_OK;
  }
  static int onTrace(unsigned type, void*, void* p, void* x) {
    if (type != SQLITE_TRACE_STMT) return 0;
    const char* sql = static_cast<const char*>(x);
    sqlite3* db = sqlite3_db_handle(static_cast<sqlite3_stmt*>(p));
    const char* file = sqlite3_db_filename(db, "main");
    auto& t = instance();
    std::lock_guard lock(t.mutex_);
    t.lines_.emplace_back(file ? file : "", sql ? sql : "");
    return 0;
  }

  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> lines_;
};

// Thread-safe list of life-cycle events ("run A", "succeed A", ...).
class Journal {
 public:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  size_t count(const std::string& line) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A completion the test fires by hand.
class HeldCompletion {
 public:
  void hold(TaskCompletion done) {
    std::lock_guard lock(mutex_);
    done_ = std::move(done);
  }
  bool isHeld() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(done_);
  }
  void release(int32_t code) {
    TaskCompletion done;
    {
      std::lock_guard lock(mutex_);
      done = std::move(done_);
    }
    done(code);
  }
  void drop() {
    TaskCompletion done;
    std::lock_guard lock(mutex_);
    done = std::move(done_);
  }

 private:
  mutable std::mutex mutex_;
  TaskCompletion done_;
};

class ScriptedTask : public BaseTask {
 public:
  // How a run reports: inside processTask (before it returns), from another
  // thread, held for the test to release, or never (the completion is
  // dropped).
  enum class Mode { Inline, OtherThread, Hold, Drop };

  ScriptedTask(SyncContext& ctx, Journal& journal, std::string name, std::vector<int32_t> runs,
               std::vector<int32_t> todoRuns = {}, int32_t type = kUpAddFileTask)
      : BaseTask(ctx, type, 7),
        journal_(journal),
        name_(std::move(name)),
        runs_(runs.begin(), runs.end()),
        todoRuns_(todoRuns.begin(), todoRuns.end()) {}

  Mode mode = Mode::Inline;
  HeldCompletion held;
  std::optional<SQLDict> dict;
  TaskList breakFirst;
  TaskList breakLast;
  std::optional<bool> parkedRetry;
  bool backsOffWhileParked = false;
  // Set: the task is a small-file transfer with these keys.
  std::optional<std::vector<std::string>> keys;
  // Set: the path the task adds, which names its item (tasks of one item
  // share a back-off); without it the task names no item.
  std::optional<std::string> item;
  // Set: the file the task works on, as it looks now (an item with a look:
  // a change of it is a new look).
  std::optional<QVFileInfo> file;

  ~ScriptedTask() override {
    for (auto& t : threads_) t.join();
  }

  const std::string& name() const { return name_; }

  std::optional<SQLDict> preprocessTask() override {
    journal_.add("pre " + name_);
    return dict;
  }
  void processTask(TaskCompletion done) override {
    journal_.add("run " + name_);
    report(next(runs_), std::move(done));
  }
  void processTodoTask(TaskCompletion done) override {
    journal_.add("todo " + name_);
    report(next(todoRuns_), std::move(done));
  }
  bool hasParkedRetry() const override {
    return parkedRetry.has_value() ? *parkedRetry : BaseTask::hasParkedRetry();
  }
  bool parkedRetryBacksOff() const override { return backsOffWhileParked; }
  void onSucceed() override { journal_.add("succeed " + name_); }
  void onFailed() override { journal_.add("failed " + name_); }
  void onFailedTodo() override { journal_.add("failedTodo " + name_); }
  void onCancel() override { journal_.add("cancel " + name_); }
  void onCancelTodo() override { journal_.add("cancelTodo " + name_); }
  int32_t breakDown(TaskList& first, TaskList& last) override {
    journal_.add("breakDown " + name_);
    first = breakFirst;
    last = breakLast;
    return kQVSuccess;
  }
  std::string getTodoTaskDescription() const override { return "waiting: " + name_; }
  std::optional<std::vector<std::string>> sideBySideKeys() const override { return keys; }
  std::optional<std::string> getAddPartPath() const override { return item; }
  const QVFileInfo* getFileInfo() const override { return file ? &*file : nullptr; }

 private:
  static int32_t next(std::deque<int32_t>& codes) {
    if (codes.empty()) return kQVSuccess;
    int32_t c = codes.front();
    if (codes.size() > 1) codes.pop_front();  // the last code repeats
    return c;
  }
  void report(int32_t code, TaskCompletion done) {
    switch (mode) {
      case Mode::Inline:
        done(code);
        break;
      case Mode::OtherThread: {
        std::lock_guard lock(threadsMutex_);
        threads_.emplace_back([code, d = std::move(done)]() mutable { d(code); });
        break;
      }
      case Mode::Hold:
        held.hold(std::move(done));
        break;
      case Mode::Drop:
        break;
    }
  }

  Journal& journal_;
  std::string name_;
  std::deque<int32_t> runs_;
  std::deque<int32_t> todoRuns_;
  std::mutex threadsMutex_;
  std::vector<std::thread> threads_;
};

using ScriptedPtr = std::shared_ptr<ScriptedTask>;

class EngineWorld : public SyncWorld {
 protected:
  void SetUp() override {
    SqlTrace::install();
    SyncWorld::SetUp();
    processor_ = std::make_unique<TaskProcessor>(*ctx_, manager_, [this](int32_t code) {
      std::lock_guard lock(errorsMutex_);
      errors_.push_back(code);
    });
  }
  void TearDown() override {
    for (auto& t : made_) t->held.drop();
    manager_.shutdown();
    processor_.reset();
    made_.clear();
    SyncWorld::TearDown();
  }

  ScriptedPtr task(const std::string& name, std::vector<int32_t> runs,
                   std::vector<int32_t> todoRuns = {}, int32_t type = kUpAddFileTask) {
    auto t = std::make_shared<ScriptedTask>(*ctx_, journal_, name, std::move(runs),
                                            std::move(todoRuns), type);
    made_.push_back(t);
    return t;
  }

  // Runs `fn` on the sync manager's queue and waits for it.
  void on(const std::function<void()>& fn) { ASSERT_TRUE(manager_.sync(fn)); }
  template <typename T>
  T read(const std::function<T()>& fn) {
    T v{};
    EXPECT_TRUE(manager_.sync([&] { v = fn(); }));
    return v;
  }

  // Polls `pred` on the manager queue until it holds (60 s at most: a
  // loaded machine may take long, a passing test never waits that long).
  bool waitFor(const std::function<bool()>& pred) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      bool ok = false;
      if (!manager_.sync([&] { ok = pred(); })) return false;
      if (ok) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  bool waitIdle() {
    return waitFor([&] { return processor_->curSyncStatus() == TaskProcessor::Idle; });
  }
  bool waitJournal(const std::string& line) {
    return waitFor([&] { return journal_.count(line) > 0; });
  }
  // Lets everything already set in motion finish (results hop between the
  // two queues a few times at most).
  void settle() {
    for (int i = 0; i < 6; ++i) {
      (void)manager_.sync([] {});
      (void)processor_->taskProcessorQueue().sync([] {});
    }
  }

  std::vector<int32_t> errors() {
    std::lock_guard lock(errorsMutex_);
    return errors_;
  }
  void clearErrors() {
    std::lock_guard lock(errorsMutex_);
    errors_.clear();
  }
  size_t errorCount(int32_t code) {
    auto e = errors();
    return static_cast<size_t>(std::count(e.begin(), e.end(), code));
  }

  int32_t add(const TaskList& tasks, int32_t direction = 0) {
    int32_t r = 0;
    on([&] { r = processor_->addTasks(tasks, direction, root_); });
    return r;
  }
  std::vector<std::string> names(const TaskList& list) {
    std::vector<std::string> out;
    for (auto& t : list) out.push_back(static_cast<ScriptedTask&>(*t).name());
    return out;
  }
  std::vector<std::string> todoNames() {
    std::vector<std::string> out;
    on([&] {
      auto& q = processor_->taskQueue();
      for (size_t i = 0; i < q.getTodoTasksCount(); ++i) {
        TaskPtr t;
        (void)q.getTodoTask(t);
        out.push_back(static_cast<ScriptedTask&>(*t).name());
        q.retryTodoTask();
      }
    });
    return out;
  }

  SerialQueue manager_{kSyncManagerQueueLabel, clock_};
  std::unique_ptr<TaskProcessor> processor_;
  Journal journal_;
  std::vector<ScriptedPtr> made_;
  std::mutex errorsMutex_;
  std::vector<int32_t> errors_;
};

}  // namespace vx::testing
