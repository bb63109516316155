// The task processor with scripted tasks on the real queues, a real store and
// a manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>

#include "sdk/MovariAPIClient.h"
#include "sync/engine/EngineTexts.h"
#include "sync/engine/tests/EngineWorld.h"
#include "sync/tasks/TaskTexts.h"

namespace vx::testing {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

class TaskProcessorTest : public EngineWorld {
 protected:
  // Parks `tasks` through a batch whose runs report -3, then returns with
  // the processor idle.
  void park(const std::vector<ScriptedPtr>& tasks) {
    TaskList list(tasks.begin(), tasks.end());
    ASSERT_EQ(add(list), kQVTasksQueued);
    ASSERT_TRUE(waitIdle());
    journal_.clear();
  }
  // Starts a todo pass the way the sync manager does (after the interval).
  bool startPass() {
    bool started = false;
    on([&] {
      started = processor_->isNeedRetryTodoTask(todoStamp_);
      if (started) processor_->processTodoTask();
    });
    return started;
  }
  void advancePastInterval() {
    clock_.advance(std::chrono::milliseconds(kTodoRetryIntervalMs + 1));
  }

  int64_t todoStamp_ = 0;
};

// ---- normal result table -------------------------------------------------

TEST_F(TaskProcessorTest, SuccessRunsTheBatchInOrderThenCatchesTheSourcesUp) {
  storeSignedInUser();
  storeTeam(42, "Design");
  sources_->initAllData();
  sources_->setLocalVersion(42, 5, true);
  sources_->setServerVersion(42, 8);

  auto a = task("A", {0});
  auto b = task("B", {0});
  b->mode = ScriptedTask::Mode::OtherThread;
  EXPECT_EQ(add({a, b}), kQVTasksQueued);
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(journal_.lines(),
            (Lines{"pre A", "pre B", "run A", "succeed A", "run B", "succeed B"}));
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(read<size_t>([&] { return processor_->taskQueue().getTasksCount(); }), 0u);
  // The normal list ran out: every source's local version is its server one.
  EXPECT_EQ(count("select last_sync_version from nd_groups where user_id = 42"), 8);
}

TEST_F(TaskProcessorTest, CancelCodesDropTheTaskAndAlwaysReportMinusFour) {
  for (int32_t code : {-4, -21, -76, -80, -83}) {
    SCOPED_TRACE(code);
    journal_.clear();
    clearErrors();
    auto a = task("A", {code});
    auto b = task("B", {0});
    ASSERT_EQ(add({a, b}), kQVTasksQueued);
    ASSERT_TRUE(waitIdle());
    settle();
    EXPECT_EQ(journal_.lines(),
              (Lines{"pre A", "pre B", "run A", "cancel A", "run B", "succeed B"}));
    EXPECT_EQ(errors(), (std::vector<int32_t>{kQVTaskCancelled}));
    EXPECT_EQ(processor_->getTodoTasksCount(), 0u);
  }
}

TEST_F(TaskProcessorTest, ParkingCodesMoveTheTaskToTheTodoListAndTheBatchGoesOn) {
  storeSignedInUser();
  storeTeam(42, "Design");
  sources_->initAllData();
  sources_->setLocalVersion(42, 5, true);
  sources_->setServerVersion(42, 8);
  int n = 0;
  for (int32_t code : {-3, -17, -77}) {
    SCOPED_TRACE(code);
    journal_.clear();
    auto a = task("A" + std::to_string(n++), {code});
    auto b = task("B", {0});
    ASSERT_EQ(add({a, b}), kQVTasksQueued);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(journal_.lines(), (Lines{"pre " + a->name(), "pre B", "run " + a->name(),
                                       "failed " + a->name(), "run B", "succeed B"}));
    EXPECT_EQ(a->todoReason(), code);
    EXPECT_EQ(todoNames().back(), a->name());
  }
  EXPECT_TRUE(errors().empty());
  // Only parked tasks left (-18): the source versions are not touched.
  EXPECT_EQ(count("select last_sync_version from nd_groups where user_id = 42"), 5);
  EXPECT_EQ(logger_->waringTooltip(), std::optional<std::string>("waiting: A0"));
}

TEST_F(TaskProcessorTest, ParkingAKindWithoutParkedRetryRollsItBackAtOnce) {
  // Such a kind's retry only drops it; what it left in the store must not
  // wait for that (a pending folder row hides the folder from every scan).
  int n = 0;
  for (int32_t code : {-3, -17, -77}) {
    SCOPED_TRACE(code);
    journal_.clear();
    auto a = task("N" + std::to_string(n++), {code});
    a->parkedRetry = false;
    auto b = task("B", {0});
    ASSERT_EQ(add({a, b}), kQVTasksQueued);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(journal_.lines(),
              (Lines{"pre " + a->name(), "pre B", "run " + a->name(), "failed " + a->name(),
                     "cancel " + a->name(), "run B", "succeed B"}));
  }
}

TEST_F(TaskProcessorTest, BreakDownRunsFirstListNextAndSecondListLast) {
  exec("create table probe (name text)");
  auto a = task("A", {kQVNeedBreakDown});
  auto b = task("B", {0});
  auto a1 = task("A1", {0});
  auto a2 = task("A2", {0});
  auto a3 = task("A3", {0});
  for (auto& t : {a1, a2, a3})
    t->dict = SQLDict{"insert into probe (name) values (:n)", {{"n", t->name()}}};
  a->breakFirst = {a1, a2};
  a->breakLast = {a3};
  b->mode = ScriptedTask::Mode::Hold;

  size_t mark = SqlTrace::instance().mark();
  ASSERT_EQ(add({a, b}), kQVTasksQueued);
  ASSERT_TRUE(waitJournal("run B"));
  EXPECT_EQ(journal_.lines(),
            (Lines{"pre A", "pre B", "run A", "failed A", "breakDown A", "pre A1", "pre A2",
                   "pre A3", "run A1", "succeed A1", "run A2", "succeed A2", "run B"}));
  // One transaction for the prepended pair, one for the appended task.
  EXPECT_EQ(SqlTrace::instance().countSince(mark, path_, "begin exclusive transaction"), 2u);
  EXPECT_EQ(count("select count(*) from probe"), 3);
  // The total was recounted: A, A1, A2 have left; B and A3 remain.
  EXPECT_EQ(logger_->mainTooltip(), std::optional<std::string>("正在上行，任务总数：5，已完成：3"));
  b->held.release(0);
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(journal_.lines().back(), "succeed A3");
  // The progress text goes exactly when the batch's last task has left.
  EXPECT_EQ(logger_->mainTooltip(), std::nullopt);
  EXPECT_EQ(logger_->progressTooltip(), std::nullopt);
}

TEST_F(TaskProcessorTest, BreakDownOfAKindWithoutOneDropsTheTaskAndGoesOn) {
  auto a = task("A", {kQVNeedBreakDown});
  auto b = task("B", {0});
  ASSERT_EQ(add({a, b}), kQVTasksQueued);
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(journal_.lines(),
            (Lines{"pre A", "pre B", "run A", "failed A", "breakDown A", "run B", "succeed B"}));
  EXPECT_EQ(logger_->mainTooltip(), std::nullopt);
}

// Codes without a row: the state machine hears of them, the error slot shows
// them, and the processor never waits for a restart.
TEST_F(TaskProcessorTest, UnhandledCodeParksOrCancelsAndProcessingGoesOn) {
  struct Case {
    int32_t code;
    bool parkedRetry;
  };
  int n = 0;
  for (auto c : {Case{-82, true}, Case{-90, true}, Case{-81, false}, Case{20004, false},
                 Case{10002, true}}) {
    SCOPED_TRACE(c.code);
    journal_.clear();
    clearErrors();
    auto a = task("A" + std::to_string(n++), {c.code});
    a->parkedRetry = c.parkedRetry;
    auto b = task("B", {0});
    ASSERT_EQ(add({a, b}), kQVTasksQueued);
    ASSERT_TRUE(waitIdle());
    settle();
    Lines expected{"pre " + a->name(), "pre B", "run " + a->name(), "failed " + a->name()};
    if (!c.parkedRetry) expected.push_back("cancel " + a->name());
    expected.insert(expected.end(), {"run B", "succeed B"});
    EXPECT_EQ(journal_.lines(), expected);
    EXPECT_EQ(errors(), std::vector<int32_t>{c.code});
    EXPECT_EQ(logger_->errorTooltip(),
              std::optional<std::string>(MovariAPIClient::getErrorDescription(c.code)));
    auto todo = todoNames();
    EXPECT_EQ(std::count(todo.begin(), todo.end(), a->name()), c.parkedRetry ? 1 : 0);
    if (c.parkedRetry) {
      EXPECT_EQ(a->todoReason(), c.code);
    }
  }
}

TEST_F(TaskProcessorTest, ATaskParkedAfterAnUnhandledCodeBacksOff) {
  auto a = task("A", {-82}, {-82, -82, 0});  // the kind has a parked retry
  ASSERT_EQ(add({a}), kQVTasksQueued);
  ASSERT_TRUE(waitIdle());
  journal_.clear();

  // First retry 20 s after the failure (a pass has just begun).
  todoStamp_ = TaskProcessor::monotonicMillis(clock_);
  advancePastInterval();
  ASSERT_TRUE(startPass());
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(journal_.lines(), (Lines{"todo A", "failedTodo A"}));

  // Second failure: 40 s. A pass 20 s later skips it; one 40 s later runs it.
  journal_.clear();
  advancePastInterval();
  ASSERT_TRUE(startPass());
  ASSERT_TRUE(waitIdle());
  EXPECT_TRUE(journal_.lines().empty());
  advancePastInterval();
  ASSERT_TRUE(startPass());
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(journal_.lines(), (Lines{"todo A", "failedTodo A"}));

  // Third failure: 80 s.
  journal_.clear();
  for (int i = 0; i < 3; ++i) {
    advancePastInterval();
    ASSERT_TRUE(startPass());
    ASSERT_TRUE(waitIdle());
  }
  EXPECT_TRUE(journal_.lines().empty());
  advancePastInterval();
  ASSERT_TRUE(startPass());
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(journal_.lines(), (Lines{"todo A", "succeed A"}));
  EXPECT_EQ(processor_->getTodoTasksCount(), 0u);
  EXPECT_EQ(errors(), (std::vector<int32_t>{-82, -82, -82}));
}

// ---- items that keep failing ----------------------------------------------

// A service in trouble (a 5xx, an unreadable reply): the task is rolled back
// and dropped, the state machine hears nothing (no restart drops the rest of
// the batch), the tasks behind it run, and its item waits 1 s, 2 s, 4 s ...
// before a task for it runs again; meanwhile such a task is set aside unrun.
// A success forgets the item and clears the error slot.
TEST_F(TaskProcessorTest, AnItemTheServiceFailsWaitsDoublingWhileTheOthersRun) {
  for (int32_t code : {9000, 10000, 10001}) {
    SCOPED_TRACE(code);
    const std::string item = root_ + "item" + std::to_string(code);
    auto attempt = [&](const std::string& name, int32_t result) {
      auto t = task(name, {result});
      t->item = item;
      auto other = task("B" + name, {0});
      journal_.clear();
      EXPECT_EQ(add({t, other}), kQVTasksQueued);
      EXPECT_TRUE(waitIdle());
      settle();
      return journal_.lines();
    };
    auto failedRun = [](const std::string& n) {
      return Lines{"pre " + n,    "pre B" + n, "run " + n,     "failed " + n,
                   "cancel " + n, "run B" + n, "succeed B" + n};
    };
    auto setAside = [](const std::string& n) {
      return Lines{"pre " + n, "pre B" + n, "cancel " + n, "run B" + n, "succeed B" + n};
    };
    clearErrors();
    EXPECT_EQ(attempt("A1", code), failedRun("A1"));
    EXPECT_EQ(errors(), std::vector<int32_t>{});
    EXPECT_EQ(todoNames(), Lines{});
    EXPECT_EQ(logger_->errorTooltip(),
              std::optional<std::string>(MovariAPIClient::getErrorDescription(code)));
    EXPECT_TRUE(read<bool>([&] { return processor_->hasItemsBackingOff(); }));

    // Waits 1 s: set aside before, tried after.
    EXPECT_EQ(attempt("A2", code), setAside("A2"));
    clock_.advance(1s);
    EXPECT_EQ(attempt("A3", code), failedRun("A3"));
    // Now 2 s.
    clock_.advance(1500ms);
    EXPECT_EQ(attempt("A4", code), setAside("A4"));
    clock_.advance(500ms);
    EXPECT_EQ(attempt("A5", code), failedRun("A5"));
    // Now 4 s; the success forgets it.
    clock_.advance(3900ms);
    EXPECT_EQ(attempt("A6", 0), setAside("A6"));
    clock_.advance(100ms);
    EXPECT_EQ(attempt("A7", 0),
              (Lines{"pre A7", "pre BA7", "run A7", "succeed A7", "run BA7", "succeed BA7"}));
    EXPECT_EQ(logger_->errorTooltip(), std::nullopt);
    EXPECT_FALSE(read<bool>([&] { return processor_->hasItemsBackingOff(); }));
    EXPECT_EQ(errors(), std::vector<int32_t>{});
    // Forgotten: a new failure waits 1 s again.
    EXPECT_EQ(attempt("A8", code), failedRun("A8"));
    clock_.advance(1s);
    EXPECT_EQ(attempt("A9", 0),
              (Lines{"pre A9", "pre BA9", "run A9", "succeed A9", "run BA9", "succeed BA9"}));
  }
}

// The wait doubles up to a minute and stays there; the processor's reset
// (a restart) keeps it.
TEST_F(TaskProcessorTest, AnItemsWaitIsCappedAtAMinuteAndOutlivesARestart) {
  auto failOnce = [&](const std::string& name, const std::string& item) {
    auto t = task(name, {9000});
    t->item = item;
    journal_.clear();
    EXPECT_EQ(add({t}), kQVTasksQueued);
    EXPECT_TRUE(waitIdle());
    settle();
    return journal_.count("run " + name) == 1;
  };
  const std::string item = root_ + "big.bin";
  std::vector<int64_t> waits;
  int n = 0;
  ASSERT_TRUE(failOnce("F" + std::to_string(n++), item));
  for (int failure = 1; failure <= 9; ++failure) {
    // Seconds until a task for the item runs (and fails) again.
    int64_t waited = 0;
    while (!failOnce("F" + std::to_string(n++), item) && waited < 200) {
      clock_.advance(1s);
      ++waited;
    }
    waits.push_back(waited);
    on([&] { processor_->clearAll(); });
  }
  EXPECT_EQ(waits, (std::vector<int64_t>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
  // Another item is not held up by it.
  EXPECT_TRUE(failOnce("G", root_ + "other.bin"));
  EXPECT_EQ(errors(), std::vector<int32_t>{});
}

// A cancel is handed on as -4 the first time (the next checks look at
// everything again); the same item cancelled again waits 1 s, 2 s ... like
// a failure and is not handed on: its own pass comes when the wait is over.
// A refusal of the service (-80) waits from its first time: asked again at
// once, the service only refuses it again.
TEST_F(TaskProcessorTest, ACancelThatComesBackForTheSameItemWaits) {
  for (const bool refusal : {false, true}) {
    const int32_t code = refusal ? kQVHeaderError500 : kQVTaskCancelled;
    SCOPED_TRACE(code);
    clearErrors();
    const std::string item = root_ + "report" + std::to_string(code) + ".txt/";
    auto cancelled = [&](const std::string& name) {
      auto t = task(name, {code});
      t->item = item;
      journal_.clear();
      EXPECT_EQ(add({t}), kQVTasksQueued);
      EXPECT_TRUE(waitIdle());
      settle();
      return journal_.count("run " + name) == 1;
    };
    // Each pass: seconds waited before it, and whether the task runs.
    struct Pass {
      int wait;
      bool runs;
    };
    const std::vector<Pass> passes =
        refusal
            ? std::vector<Pass>{{0, true}, {0, false}, {1, true}, {1, false}, {1, true}}
            // No wait yet after the first cancel: 1 s after the second.
            : std::vector<Pass>{{0, true}, {0, true}, {0, false}, {1, true}, {1, false}, {1, true}};
    int n = 0;
    bool wasSetAside = false;
    for (const Pass& pass : passes) {
      SCOPED_TRACE(n);
      clock_.advance(std::chrono::seconds(pass.wait));
      if (wasSetAside && pass.runs) {
        // The wait is over: its pass is due, once.
        EXPECT_TRUE(read<bool>([&] { return processor_->takeDueItemRetry() != 0; }));
        EXPECT_FALSE(read<bool>([&] { return processor_->takeDueItemRetry() != 0; }));
      }
      EXPECT_EQ(cancelled("C" + std::to_string(n++)), pass.runs);
      wasSetAside = !pass.runs;
    }
    EXPECT_EQ(errors(), std::vector<int32_t>{kQVTaskCancelled});
    EXPECT_EQ(logger_->errorTooltip(),
              std::optional<std::string>(MovariAPIClient::getErrorDescription(code)));
  }
}

// Cancels that the items' own waits hold say nothing of the batch: refusals
// from their first time, other cancels from their second. However many come
// in a row, the batch goes on and nothing is cleared (-32); cancels of
// items met for the first time still count.
TEST_F(TaskProcessorTest, CancelsTheItemsOwnWaitsHoldAreNoCancelsInARow) {
  struct Case {
    const char* what;
    int32_t code;
    int firstTries;  // batches the items failed in before (a success after each)
  };
  const Case cases[] = {
      {"refusals met for the first time", kQVHeaderError500, 0},
      {"cancels that came back", kQVTaskCancelled, 1},
      {"version changes that came back", kQVServerVersionChanged, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    on([&] { processor_->restart(); });
    clock_.advance(10min);
    // A first try puts a success after each item, so those cancels are
    // never in a row.
    auto batch = [&](bool firstTry) {
      TaskList list;
      if (!firstTry) list.push_back(task("P" + std::to_string(n++), {-3}));
      for (int i = 0; i < 8; ++i) {
        auto t = task("T" + std::to_string(n++), {c.code});
        t->item = root_ + c.what + std::to_string(i);
        list.push_back(t);
        if (firstTry) list.push_back(task("S" + std::to_string(n++), {0}));
      }
      auto after = task("after" + std::to_string(n++), {0});
      list.push_back(after);
      clearErrors();
      EXPECT_EQ(add(list), kQVTasksQueued);
      EXPECT_TRUE(waitIdle());
      settle();
      return static_cast<ScriptedTask&>(*after).name();
    };
    for (int i = 0; i < c.firstTries; ++i) {
      (void)batch(true);
      EXPECT_EQ(errorCount(kQVTooManyCancels), 0u);
    }
    const std::string after = batch(false);
    EXPECT_EQ(errorCount(kQVTooManyCancels), 0u);
    EXPECT_EQ(journal_.count("succeed " + after), 1u);
    EXPECT_EQ(processor_->getTodoTasksCount(), 1u) << "the parked task was dropped";
  }
  // Eight first cancels of items in a row still clear the batch.
  on([&] { processor_->restart(); });
  TaskList list;
  for (int i = 0; i < 8; ++i) {
    auto t = task("F" + std::to_string(i), {kQVTaskCancelled});
    t->item = root_ + "fresh" + std::to_string(i);
    list.push_back(t);
  }
  clearErrors();
  ASSERT_EQ(add(list), kQVTasksQueued);
  ASSERT_TRUE(waitFor([&] { return errorCount(kQVTooManyCancels) == 1; }));
}

// Trouble for more than one item of a kind of request is the service's: the
// kind waits as a whole (its other tasks are set aside unrun, the other
// kinds run on), then its tasks are tried one at a time, each wait by
// another item; the first success hands every item back at once.
TEST_F(TaskProcessorTest, ServiceTroubleForMoreThanOneItemHoldsItsKindNotTheOthers) {
  auto batch = [&](const std::vector<int32_t>& uploadCodes) {
    TaskList list;
    for (size_t i = 0; i < uploadCodes.size(); ++i) {
      auto t = task("U" + std::to_string(i), {uploadCodes[i]});
      t->item = root_ + "up" + std::to_string(i);
      list.push_back(t);
    }
    auto down = task("D", {0}, {}, kDownAddFileTask);
    down->item = root_ + "down";
    list.push_back(down);
    auto dir = task("C", {0}, {}, kUpAddDirTask);
    dir->item = root_ + "dir/";
    list.push_back(dir);
    journal_.clear();
    EXPECT_EQ(add(list), kQVTasksQueued);
    EXPECT_TRUE(waitIdle());
    settle();
    Lines runs;
    for (const auto& line : journal_.lines()) {
      if (line.starts_with("run ")) runs.push_back(line.substr(4));
    }
    return runs;
  };
  const std::vector<int32_t> allFail(6, kQVServerUnavailable);
  // Two uploads fail: the other four wait, the download and the folder go.
  EXPECT_EQ(batch(allFail), (Lines{"U0", "U1", "D", "C"}));
  EXPECT_EQ(errors(), std::vector<int32_t>{});
  EXPECT_EQ(read<uint8_t>([&] { return processor_->takeDueItemRetry(); }), 0);
  EXPECT_EQ(batch(allFail), (Lines{"D", "C"}));
  // After 1 s: the kind's try, by U0 (U1 failed the last try and sits it
  // out); it fails, the kind waits 2 s.
  clock_.advance(1s);
  EXPECT_EQ(read<uint8_t>([&] { return processor_->takeDueItemRetry(); }), kPassLocal);
  EXPECT_EQ(batch(allFail), (Lines{"U0", "D", "C"}));
  clock_.advance(1s);
  EXPECT_EQ(batch(allFail), (Lines{"D", "C"}));
  EXPECT_TRUE(read<bool>([&] { return processor_->hasItemsBackingOff(); }));
  // After 2 s: U1 tries and goes through; everything goes.
  clock_.advance(1s);
  EXPECT_EQ(batch({kQVServerUnavailable, 0, 0, 0, 0, 0}),
            (Lines{"U1", "U2", "U3", "U4", "U5", "D", "C"}));
  EXPECT_EQ(errors(), std::vector<int32_t>{});
  EXPECT_EQ(batch(std::vector<int32_t>(6, 0)),
            (Lines{"U0", "U1", "U2", "U3", "U4", "U5", "D", "C"}));
  EXPECT_EQ(read<uint8_t>([&] { return processor_->takeDueItemRetry(); }), kPassLocal);
  EXPECT_FALSE(read<bool>([&] { return processor_->hasItemsBackingOff(); }));
}

// A transfer whose chunks the service refused again and again (-79, or -78
// for bytes it read otherwise) is put aside like one the service failed:
// nothing for the state machine, its item waits, and the tasks behind it
// run. Refused for more than one upload, the uploads' sends wait once: the
// other uploads still run (up to their first chunk; a transfer held there
// reports -26 and is put aside with no failure of its own), while refused
// downloads make their kind wait as a whole.
struct RefusalCase {
  const char* name;
  int32_t type;
  int32_t code;
  Lines runs;  // the batch's runs
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ChunkRefusals : public TaskProcessorTest,
                      public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ChunkRefusals, OfMoreThanOneItemMakeTheirKindWaitOnce) {
  const RefusalCase& c = GetParam();
  const bool uploads = c.type != kDownAddFileTask;
  TaskList list;
  for (int i = 0; i < 4; ++i) {
    // Past the first two refusals the uploads' sends are held: they say so.
    const int32_t code = i < 2 || !uploads ? c.code : kQVChunkSendsHeld;
    auto t = task("T" + std::to_string(i), {code}, {}, c.type);
    t->item = root_ + "item" + std::to_string(i);
    list.push_back(t);
  }
  auto other = task(uploads ? "D" : "U", {0}, {}, uploads ? kDownAddFileTask : kUpAddFileTask);
  other->item = root_ + "other";
  list.push_back(other);
  auto dir = task("C", {0}, {}, kUpAddDirTask);
  dir->item = root_ + "dir/";
  list.push_back(dir);
  ASSERT_EQ(add(list), kQVTasksQueued);
  ASSERT_TRUE(waitIdle());
  settle();
  Lines runs;
  for (const auto& line : journal_.lines()) {
    if (line.starts_with("run ")) runs.push_back(line.substr(4));
  }
  EXPECT_EQ(runs, c.runs);
  EXPECT_EQ(errors(), std::vector<int32_t>{});
  EXPECT_EQ(todoNames(), Lines{});
  EXPECT_EQ(logger_->errorTooltip(),
            std::optional<std::string>(MovariAPIClient::getErrorDescription(c.code)));
  EXPECT_TRUE(read<bool>([&] { return processor_->hasItemsBackingOff(); }));
  // The kind waits 1 s, as for trouble.
  const auto ends = read<std::chrono::steady_clock::time_point>(
      [&] { return processor_->kindWaitEnds(uploads); });
  EXPECT_EQ(ends - clock_.now(), std::chrono::steady_clock::duration(1s));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ChunkRefusals,
    ::testing::Values(
        RefusalCase{
            "Uploads", kUpAddFileTask, kQVHeaderError130, {"T0", "T1", "T2", "T3", "D", "C"}},
        RefusalCase{
            "ChangedBytes", kUpModifyFileTask, kQVDataMismatch, {"T0", "T1", "T2", "T3", "D", "C"}},
        RefusalCase{"Downloads", kDownAddFileTask, kQVHeaderError130, {"T0", "T1", "U", "C"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A change of an item that waits (a task for it with another look than the
// one that failed) ends its own wait: it is tried at once when its kind is
// not waiting, and with the kind's next try while the kind waits, so edits
// never add tries of a failing kind. A task that goes on with a kept
// transfer is no change.
TEST_F(TaskProcessorTest, AChangedItemIsTriedAtOnceUnlessItsKindWaits) {
  auto upload = [&](const std::string& name, int64_t size, int32_t code) {
    auto t = task(name, {code});
    QVFileInfo f;
    f.fileAbsPath = root_ + name;
    f.fileSize = size;
    f.fileModifyTime = 1000 + size;
    t->file = f;
    return t;
  };
  auto runsOf = [&](const std::function<void(const TaskList&)>& queue, const TaskList& list) {
    journal_.clear();
    queue(list);
    EXPECT_TRUE(waitIdle());
    settle();
    Lines runs;
    for (const auto& line : journal_.lines()) {
      if (line.starts_with("run ")) runs.push_back(line.substr(4));
    }
    return runs;
  };
  auto batch = [&](const TaskList& list) {
    return runsOf([&](const TaskList& l) { EXPECT_EQ(add(l), kQVTasksQueued); }, list);
  };
  auto kept = [&](const TaskList& list) {
    return runsOf(
        [&](const TaskList& l) {
          on([&] { EXPECT_EQ(processor_->addKeptTransfers(l, 0), kQVTasksQueued); });
        },
        list);
  };
  const int32_t trouble = kQVServerUnavailable;
  // Two items fail: the kind waits 1 s.
  EXPECT_EQ(batch({upload("a", 10, trouble), upload("b", 10, trouble)}), (Lines{"a", "b"}));
  EXPECT_EQ(batch({upload("a", 10, trouble), upload("b", 10, trouble)}), (Lines{}));
  // The user edits a again and again while the kind waits: nothing is
  // asked of the service before the kind's next try.
  EXPECT_EQ(batch({upload("a", 11, trouble), upload("b", 10, trouble)}), (Lines{}));
  EXPECT_EQ(batch({upload("a", 13, trouble), upload("b", 10, trouble)}), (Lines{}));
  // Going on with b's kept transfer gives another look, but b did not change.
  EXPECT_EQ(kept({upload("b", 12, trouble)}), (Lines{}));
  EXPECT_EQ(errors(), std::vector<int32_t>{});
  // The wait is over: the changed a is the kind's one try (b sits out the
  // try after its own), and its failure doubles the kind's wait.
  clock_.advance(1s);
  EXPECT_EQ(batch({upload("a", 13, trouble), upload("b", 10, trouble)}), (Lines{"a"}));
  clock_.advance(1s);
  EXPECT_EQ(batch({upload("a", 13, trouble), upload("b", 10, trouble)}), (Lines{}));
  clock_.advance(1s);
  // b is the next try; its success hands a back.
  EXPECT_EQ(batch({upload("a", 13, 0), upload("b", 10, 0)}), (Lines{"b"}));
  EXPECT_EQ(batch({upload("a", 13, 0)}), (Lines{"a"}));
  // One item failing alone waits by itself; its change is tried at once.
  EXPECT_EQ(batch({upload("c", 10, trouble)}), (Lines{"c"}));
  EXPECT_EQ(batch({upload("c", 10, trouble)}), (Lines{}));
  EXPECT_EQ(batch({upload("c", 11, 0)}), (Lines{"c"}));
  EXPECT_EQ(errors(), std::vector<int32_t>{});
  // Nothing waits any more once the passes owed are taken.
  EXPECT_EQ(read<uint8_t>([&] { return processor_->takeDueItemRetry(); }), kPassLocal);
  EXPECT_FALSE(read<bool>([&] { return processor_->hasItemsBackingOff(); }));
}

// A parked task the service fails in a todo pass stays parked and waits as
// long as its item does; nothing goes to the state machine.
TEST_F(TaskProcessorTest, ServiceTroubleInATodoPassKeepsTheTaskParkedWithItsItemsWait) {
  auto p = task("P", {-3}, {9000, 0});
  p->item = root_ + "parked.bin";
  park({p});
  advancePastInterval();
  ASSERT_TRUE(startPass());
  ASSERT_TRUE(waitIdle());
  settle();
  EXPECT_EQ(journal_.lines(), (Lines{"todo P", "failedTodo P"}));
  EXPECT_EQ(todoNames(), Lines{"P"});
  EXPECT_EQ(errors(), std::vector<int32_t>{});
  journal_.clear();
  advancePastInterval();
  ASSERT_TRUE(startPass());
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(journal_.lines(), (Lines{"todo P", "succeed P"}));
  EXPECT_EQ(todoNames(), Lines{});
}

TEST_F(TaskProcessorTest, AParkedKindThatBacksOffWaitsLongerAfterEachFailedRetry) {
  // A folder that cannot be removed parks again on every retry until the
  // user acts; it is not tried in every pass for good. A kind that does not
  // back off (P) is tried in every pass meanwhile.
  auto f = task("F", {-3}, {-3, -3, -3, 0});
  f->backsOffWhileParked = true;
  auto p = task("P", {-3}, {-3});
  park({f, p});

  // Pass 1 (20 s): both tried; F fails for the first time and waits 20 s.
  advancePastInterval();
  ASSERT_TRUE(startPass());
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(journal_.lines(), (Lines{"todo F", "failedTodo F", "todo P", "failedTodo P"}));
  // Pass 2 (20 s later): F's second failure, then it waits 40 s.
  journal_.clear();
  advancePastInterval();
  ASSERT_TRUE(startPass());
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(journal_.lines(), (Lines{"todo F", "failedTodo F", "todo P", "failedTodo P"}));
  // The next pass skips F; the one after tries it (third failure: 80 s).
  std::vector<Lines> passes;
  for (int i = 0; i < 6; ++i) {
    journal_.clear();
    advancePastInterval();
    ASSERT_TRUE(startPass());
    ASSERT_TRUE(waitIdle());
    passes.push_back(journal_.lines());
  }
  const Lines onlyP{"todo P", "failedTodo P"};
  const Lines both{"todo F", "failedTodo F", "todo P", "failedTodo P"};
  EXPECT_EQ(passes, (std::vector<Lines>{onlyP, both, onlyP, onlyP, onlyP,
                                        Lines{"todo F", "succeed F", "todo P", "failedTodo P"}}));
  EXPECT_EQ(todoNames(), Lines{"P"});
  EXPECT_TRUE(errors().empty());
}

// ---- six cancels ---------------------------------------------------------

TEST_F(TaskProcessorTest, SixCancelsInARowClearBothListsAndReportMinusThirtyTwo) {
  auto parked = task("P", {-3});
  park({parked});
  addFile(-1, root_ + "pending.txt", -1);  // a pending addition in the store
  addFile(11, root_ + "modified.txt", -4);

  std::vector<ScriptedPtr> tasks;
  TaskList batch;
  int i = 0;
  for (int32_t code : {-21, -4, -76, -4, -80, -83}) {
    tasks.push_back(task("C" + std::to_string(i++), {code}));
    batch.push_back(tasks.back());
  }
  auto after = task("after", {0});
  batch.push_back(after);
  ASSERT_EQ(add(batch), kQVTasksQueued);
  ASSERT_TRUE(waitFor([&] { return errorCount(kQVTooManyCancels) == 1; }));
  settle();
  EXPECT_EQ(errors(), (std::vector<int32_t>{-4, -4, -4, -4, -4, kQVTooManyCancels}));
  EXPECT_EQ(journal_.count("run after"), 0u);
  EXPECT_EQ(read<size_t>([&] { return processor_->taskQueue().getTasksCount(); }), 0u);
  EXPECT_EQ(processor_->getTodoTasksCount(), 0u);
  // Every in-progress store state was reset.
  EXPECT_EQ(filePaths(), std::vector<std::string>{root_ + "modified.txt"});
  EXPECT_EQ(count("select status from nd_files where file_id = 11"), 0);
  EXPECT_EQ(logger_->mainTooltip(), std::nullopt);
  EXPECT_EQ(logger_->waringTooltip(), std::nullopt);
}

TEST_F(TaskProcessorTest, ASuccessBetweenCancelsStartsTheCountAgain) {
  std::vector<int32_t> codes = {-4, -21, -4, -76, -4, 0, -80, -4, -83, -4, -4};
  TaskList batch;
  int i = 0;
  for (int32_t code : codes) batch.push_back(task("T" + std::to_string(i++), {code}));
  ASSERT_EQ(add(batch), kQVTasksQueued);
  ASSERT_TRUE(waitIdle());
  settle();
  EXPECT_EQ(errors(), std::vector<int32_t>(10, kQVTaskCancelled));

  // A parking and a break-down reset it too. (The count runs on across
  // batches until a restart; start from a restarted processor.)
  on([&] { processor_->restart(); });
  clearErrors();
  batch.clear();
  codes = {-4, -4, -4, -4, -4, -3, -4, -4, -4, -4, -4, kQVNeedBreakDown, -4, -4, -4, -4, -4};
  for (int32_t code : codes) batch.push_back(task("U" + std::to_string(i++), {code}));
  ASSERT_EQ(add(batch), kQVTasksQueued);
  ASSERT_TRUE(waitIdle());
  settle();
  EXPECT_EQ(errorCount(kQVTooManyCancels), 0u);
  EXPECT_EQ(errorCount(kQVTaskCancelled), 15u);
}

// ---- todo passes ---------------------------------------------------------

TEST_F(TaskProcessorTest, TodoResultTableAndOneTryPerParkedTaskPerPass) {
  auto p1 = task("P1", {-3}, {0});
  auto p2 = task("P2", {-17}, {-3});
  auto p3 = task("P3", {-77}, {-21});
  park({p1, p2, p3});

  // P1's retry is held, so that the pass's state is seen while it runs.
  p1->mode = ScriptedTask::Mode::Hold;
  advancePastInterval();
  ASSERT_TRUE(startPass());
  ASSERT_TRUE(waitFor([&] { return p1->held.isHeld(); }));
  EXPECT_EQ(read<int32_t>([&] { return int32_t(processor_->curSyncStatus()); }),
            TaskProcessor::ProcessingTodo);
  p1->held.release(kQVSuccess);
  ASSERT_TRUE(waitIdle());
  settle();
  EXPECT_EQ(journal_.lines(), (Lines{"todo P1", "succeed P1", "todo P2", "failedTodo P2", "todo P3",
                                     "cancelTodo P3"}));
  EXPECT_EQ(errors(), std::vector<int32_t>{kQVTaskCancelled});
  EXPECT_EQ(todoNames(), Lines{"P2"});
  EXPECT_EQ(p2->todoReason(), -17);  // the first code stays

  // A pass over tasks that all park again tries each exactly once.
  auto q1 = task("Q1", {-3}, {-3});
  auto q2 = task("Q2", {-3}, {-77});
  park({q1, q2});
  advancePastInterval();
  ASSERT_TRUE(startPass());
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(journal_.lines(), (Lines{"todo P2", "failedTodo P2", "todo Q1", "failedTodo Q1",
                                     "todo Q2", "failedTodo Q2"}));
  EXPECT_EQ(todoNames(), (Lines{"P2", "Q1", "Q2"}));
}

// A pull, a scan or new work that waits while a todo pass runs: the pass
// gives way after the task under way and goes on where it stopped at the
// first idle check that finds nothing else waiting, 20 s or not.
TEST_F(TaskProcessorTest, ATodoPassGivesWayToOtherWorkAndGoesOnAfterIt) {
  std::atomic<bool> otherWork{false};
  on([&] { processor_->setOtherWorkCheck([&] { return otherWork.load(); }); });
  auto p1 = task("P1", {-3}, {-3});
  auto p2 = task("P2", {-3}, {0});
  auto p3 = task("P3", {-3}, {-3});
  park({p1, p2, p3});
  p1->mode = ScriptedTask::Mode::Hold;
  advancePastInterval();
  ASSERT_TRUE(startPass());
  ASSERT_TRUE(waitFor([&] { return p1->held.isHeld(); }));
  otherWork = true;
  p1->mode = ScriptedTask::Mode::Inline;
  p1->held.release(-3);
  ASSERT_TRUE(waitIdle());
  settle();
  EXPECT_EQ(journal_.lines(), (Lines{"todo P1", "failedTodo P1"}));
  EXPECT_EQ(todoNames(), (Lines{"P2", "P3", "P1"}));
  // The other work is still there: the pass waits for it.
  EXPECT_FALSE(startPass());
  // A batch runs meanwhile, as after any idle check.
  auto n = task("N", {0});
  ASSERT_EQ(add({n}), kQVTasksQueued);
  ASSERT_TRUE(waitIdle());
  otherWork = false;
  journal_.clear();
  ASSERT_TRUE(startPass());
  ASSERT_TRUE(waitIdle());
  settle();
  EXPECT_EQ(journal_.lines(), (Lines{"todo P2", "succeed P2", "todo P3", "failedTodo P3"}));
  EXPECT_EQ(todoNames(), (Lines{"P1", "P3"}));
  // That pass is over: the next comes by the 20 s rule again.
  EXPECT_FALSE(startPass());
  advancePastInterval();
  EXPECT_TRUE(startPass());
  ASSERT_TRUE(waitIdle());
}

TEST_F(TaskProcessorTest, UnhandledCodeInATodoPassDoesNotEndThePass) {
  auto p1 = task("P1", {-3}, {-82});
  auto p2 = task("P2", {-3}, {-81});
  p2->parkedRetry = false;
  auto p3 = task("P3", {-3}, {0});
  park({p1, p2, p3});
  advancePastInterval();
  ASSERT_TRUE(startPass());
  ASSERT_TRUE(waitIdle());
  settle();
  EXPECT_EQ(journal_.lines(), (Lines{"todo P1", "failedTodo P1", "todo P2", "failedTodo P2",
                                     "cancelTodo P2", "todo P3", "succeed P3"}));
  EXPECT_EQ(errors(), (std::vector<int32_t>{-82, -81}));
  EXPECT_EQ(todoNames(), Lines{"P1"});
  EXPECT_EQ(logger_->errorTooltip(),
            std::optional<std::string>(MovariAPIClient::getErrorDescription(-81)));
}

TEST_F(TaskProcessorTest, RetryRuleBoundaryIsTwentyThousandMilliseconds) {
  int64_t stamp = TaskProcessor::monotonicMillis(clock_);
  // Nothing parked: never.
  clock_.advance(1h);
  EXPECT_FALSE(read<bool>([&] { return processor_->isNeedRetryTodoTask(stamp); }));

  park({task("P", {-3}, {-3})});
  stamp = TaskProcessor::monotonicMillis(clock_);
  int64_t before = stamp;
  clock_.advance(20000ms);
  EXPECT_FALSE(read<bool>([&] { return processor_->isNeedRetryTodoTask(stamp); }));
  EXPECT_EQ(stamp, before);
  clock_.advance(1ms);
  EXPECT_TRUE(read<bool>([&] { return processor_->isNeedRetryTodoTask(stamp); }));
  EXPECT_EQ(stamp, TaskProcessor::monotonicMillis(clock_));
  // Not idle now: never.
  int64_t zero = 0;
  EXPECT_FALSE(read<bool>([&] { return processor_->isNeedRetryTodoTask(zero); }));
  on([&] { processor_->processTodoTask(); });
  ASSERT_TRUE(waitIdle());

  // A stamp in the future counts as long ago.
  int64_t future = TaskProcessor::monotonicMillis(clock_) + 5000;
  EXPECT_TRUE(read<bool>([&] { return processor_->isNeedRetryTodoTask(future); }));
  on([&] { processor_->processTodoTask(); });
  ASSERT_TRUE(waitIdle());

  // Stepping the wall clock back changes nothing: the rule runs on
  // monotonic time.
  stamp = TaskProcessor::monotonicMillis(clock_);
  clock_.setWallTime(clock_.wallNow() - 24h);
  clock_.advance(20001ms);
  EXPECT_TRUE(read<bool>([&] { return processor_->isNeedRetryTodoTask(stamp); }));
  on([&] { processor_->processTodoTask(); });
  ASSERT_TRUE(waitIdle());
}

// ---- stopping ------------------------------------------------------------

TEST_F(TaskProcessorTest, StopWhenIdleAnswersOnceAtOnce) {
  on([&] { processor_->stop(); });
  settle();
  EXPECT_EQ(errors(), std::vector<int32_t>{kQVTransferStopped});
  // Idle stops leave nothing behind: the next batch runs.
  clearErrors();
  ASSERT_EQ(add({task("A", {0})}), kQVTasksQueued);
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(journal_.count("succeed A"), 1u);
  EXPECT_TRUE(errors().empty());
}

TEST_F(TaskProcessorTest, StopWhileRunningAnswersOnceAfterTheRunningTask) {
  int transferStops = 0;
  processor_->setTransferAssistant(nullptr, {[&] { ++transferStops; }, {}});
  auto a = task("A", {0});
  a->mode = ScriptedTask::Mode::Hold;
  auto b = task("B", {0});
  ASSERT_EQ(add({a, b}), kQVTasksQueued);
  ASSERT_TRUE(waitFor([&] { return a->held.isHeld(); }));
  on([&] { processor_->stop(); });
  settle();
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(transferStops, 1);
  a->held.release(0);
  ASSERT_TRUE(waitFor([&] { return errorCount(kQVTransferStopped) == 1; }));
  settle();
  EXPECT_EQ(errors(), std::vector<int32_t>{kQVTransferStopped});
  EXPECT_EQ(journal_.count("run B"), 0u);
  // Halted: a second stop is answered at once, once.
  on([&] { processor_->stop(); });
  settle();
  EXPECT_EQ(errorCount(kQVTransferStopped), 2u);
}

TEST_F(TaskProcessorTest, ATaskStoppedByTheStopAnswersForIt) {
  auto a = task("A", {kQVTransferStopped});
  a->mode = ScriptedTask::Mode::Hold;
  ASSERT_EQ(add({a}), kQVTasksQueued);
  ASSERT_TRUE(waitFor([&] { return a->held.isHeld(); }));
  on([&] { processor_->stop(); });
  a->held.release(kQVTransferStopped);
  ASSERT_TRUE(waitFor([&] { return errorCount(kQVTransferStopped) == 1; }));
  settle();
  EXPECT_EQ(errors(), std::vector<int32_t>{kQVTransferStopped});
  // The task stays at the head; the state does not change.
  EXPECT_EQ(read<size_t>([&] { return processor_->taskQueue().getTasksCount(); }), 1u);
  EXPECT_EQ(read<int32_t>([&] { return int32_t(processor_->curSyncStatus()); }),
            TaskProcessor::Processing);
}

// A transfer ended as stopped while nobody asked the processor to stop
// (its requests withdrawn under it) is a lost connection: the task is kept
// for a later retry where its kind has one, the state machine hears -90
// (not the -4 of a cancel), and the batch goes on.
TEST_F(TaskProcessorTest, MinusThirtyNobodyAskedForCountsAsANetworkFailure) {
  int n = 0;
  for (bool parkedRetry : {true, false}) {
    SCOPED_TRACE(parkedRetry ? "with a parked retry" : "without a parked retry");
    journal_.clear();
    clearErrors();
    auto a = task("A" + std::to_string(n++), {kQVTransferStopped}, {0});
    a->parkedRetry = parkedRetry;
    auto b = task("B", {0});
    ASSERT_EQ(add({a, b}), kQVTasksQueued);
    ASSERT_TRUE(waitIdle());
    settle();
    EXPECT_EQ(errors(), std::vector<int32_t>{kQVNetworkFailure});
    Lines expected{"pre " + a->name(), "pre B", "run " + a->name(), "failed " + a->name()};
    if (!parkedRetry) expected.push_back("cancel " + a->name());
    expected.insert(expected.end(), {"run B", "succeed B"});
    EXPECT_EQ(journal_.lines(), expected);
    auto todo = todoNames();
    EXPECT_EQ(std::count(todo.begin(), todo.end(), a->name()), parkedRetry ? 1 : 0);
    if (!parkedRetry) continue;

    // Its retry runs and succeeds; a -30 in a retry pass is no cancel either.
    journal_.clear();
    advancePastInterval();
    ASSERT_TRUE(startPass());
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(journal_.lines(), (Lines{"todo " + a->name(), "succeed " + a->name()}));
  }
  auto c = task("C", {-3}, {kQVTransferStopped, 0});
  c->parkedRetry = true;
  park({c});
  clearErrors();
  journal_.clear();
  advancePastInterval();
  ASSERT_TRUE(startPass());
  ASSERT_TRUE(waitIdle());
  settle();
  EXPECT_EQ(journal_.lines(), (Lines{"todo C", "failedTodo C"}));
  EXPECT_EQ(errors(), std::vector<int32_t>{kQVNetworkFailure});
  auto todo = todoNames();
  EXPECT_EQ(std::count(todo.begin(), todo.end(), "C"), 1);
}

TEST_F(TaskProcessorTest, StopInATodoPassAnswersOnceBeforeTheNextTodoTask) {
  auto p1 = task("P1", {-3}, {0});
  auto p2 = task("P2", {-3}, {0});
  park({p1, p2});
  p1->mode = ScriptedTask::Mode::Hold;
  advancePastInterval();
  ASSERT_TRUE(startPass());
  ASSERT_TRUE(waitFor([&] { return p1->held.isHeld(); }));
  on([&] { processor_->stop(); });
  p1->held.release(0);
  ASSERT_TRUE(waitFor([&] { return errorCount(kQVTransferStopped) == 1; }));
  settle();
  EXPECT_EQ(errors(), std::vector<int32_t>{kQVTransferStopped});
  EXPECT_EQ(journal_.count("todo P2"), 0u);
}

TEST_F(TaskProcessorTest, StopAfterAnUnhandledFailureAnswersOnceAtOnce) {
  for (bool parkedRetry : {true, false}) {
    SCOPED_TRACE(parkedRetry);
    clearErrors();
    auto a = task("A", {-81});
    a->parkedRetry = parkedRetry;
    ASSERT_EQ(add({a}), kQVTasksQueued);
    ASSERT_TRUE(waitIdle());
    settle();
    on([&] { processor_->stop(); });
    settle();
    EXPECT_EQ(errors(), (std::vector<int32_t>{-81, kQVTransferStopped}));
    on([&] { processor_->clearAll(); });
  }
  // The same inside a todo pass.
  clearErrors();
  auto p = task("P", {-3}, {-81});
  park({p});
  advancePastInterval();
  ASSERT_TRUE(startPass());
  ASSERT_TRUE(waitIdle());
  on([&] { processor_->stop(); });
  settle();
  EXPECT_EQ(errors(), (std::vector<int32_t>{-81, kQVTransferStopped}));
}

// ---- store transactions --------------------------------------------------

TEST_F(TaskProcessorTest, ABatchCommitsItsStoreChangesInOneTransactionBeforeItsFirstTask) {
  exec("create table probe (name text)");
  std::vector<int64_t> seenByFirstRun;
  auto a = task("A", {0});
  auto b = task("B", {0});
  auto c = task("C", {0});
  auto d = task("D", {0});  // no store change
  for (auto& t : {a, b, c})
    t->dict = SQLDict{"insert into probe (name) values (:n)", {{"n", t->name()}}};
  a->mode = ScriptedTask::Mode::Hold;

  size_t mark = SqlTrace::instance().mark();
  ASSERT_EQ(add({a, b, c, d}), kQVTasksQueued);
  ASSERT_TRUE(waitFor([&] { return a->held.isHeld(); }));
  auto statements = SqlTrace::instance().since(mark, path_);
  EXPECT_EQ(statements,
            (Lines{"begin exclusive transaction", "insert into probe (name) values (:n)",
                   "insert into probe (name) values (:n)", "insert into probe (name) values (:n)",
                   "commit transaction"}));
  EXPECT_EQ(texts("select name from probe order by rowid"), (Lines{"A", "B", "C"}));
  a->held.release(0);
  ASSERT_TRUE(waitIdle());

  // A batch without store changes runs no transaction.
  mark = SqlTrace::instance().mark();
  ASSERT_EQ(add({task("E", {0}), task("F", {0})}), kQVTasksQueued);
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(SqlTrace::instance().countSince(mark, path_, "begin exclusive transaction"), 0u);
}

// ---- tooltips ------------------------------------------------------------

TEST_F(TaskProcessorTest, ProgressAndWarningTooltipsHaveTheExactTexts) {
  struct Case {
    int32_t direction;
    const char* text;
  };
  for (auto c :
       {Case{0, "正在上行，任务总数：4，已完成：0"}, Case{1, "正在下行，任务总数：4，已完成：0"}}) {
    auto a = task("A", {0});
    a->mode = ScriptedTask::Mode::Hold;
    ASSERT_EQ(add({a, task("B", {0}), task("C", {0}), task("D", {0})}, c.direction),
              kQVTasksQueued);
    ASSERT_TRUE(waitFor([&] { return a->held.isHeld(); }));
    EXPECT_EQ(logger_->mainTooltip(), std::optional<std::string>(c.text));
    EXPECT_EQ(logger_->progressTooltip(), std::optional<std::string>(kMetaSyncingTooltip));
    a->held.release(0);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(logger_->mainTooltip(), std::nullopt);
    EXPECT_EQ(logger_->progressTooltip(), std::nullopt);
  }

  // The warning slot names the first parked task.
  park({task("P", {-3}), task("Q", {-77})});
  EXPECT_EQ(logger_->waringTooltip(), std::optional<std::string>("waiting: P"));
}

// ---- completions ---------------------------------------------------------

TEST_F(TaskProcessorTest, ADroppedCompletionCountsAsACancel) {
  auto a = task("A", {0});
  a->mode = ScriptedTask::Mode::Drop;
  auto b = task("B", {0});
  ASSERT_EQ(add({a, b}), kQVTasksQueued);
  ASSERT_TRUE(waitIdle());
  settle();
  EXPECT_EQ(journal_.lines(), (Lines{"pre A", "pre B", "run A", "cancel A", "run B", "succeed B"}));
  EXPECT_EQ(errors(), std::vector<int32_t>{kQVTaskCancelled});
}

TEST_F(TaskProcessorTest, ACompletionDroppedAfterTheEngineIsGoneTouchesNothingOfIt) {
  // At shutdown a request may still hold a run's completion; it is dropped
  // after the processor and its manager queue were destroyed.
  auto queue = std::make_unique<SerialQueue>(kSyncManagerQueueLabel, clock_);
  auto processor = std::make_unique<TaskProcessor>(*ctx_, *queue, [](int32_t) {});
  auto a = task("A", {0});
  a->mode = ScriptedTask::Mode::Hold;
  int32_t added = 0;
  ASSERT_TRUE(queue->sync([&] { added = processor->addTasks({a}, 0, root_); }));
  ASSERT_EQ(added, kQVTasksQueued);
  ASSERT_TRUE(waitFor([&] { return a->held.isHeld(); }));
  processor.reset();
  queue->shutdown();
  queue.reset();
  a->held.drop();  // reports a cancel to nobody (a use after free before)
  EXPECT_EQ(journal_.lines(), (Lines{"pre A", "run A"}));
}

TEST_F(TaskProcessorTest, AResultFromBeforeARestartIsDropped) {
  auto a = task("A", {0});
  a->mode = ScriptedTask::Mode::Hold;
  ASSERT_EQ(add({a}), kQVTasksQueued);
  ASSERT_TRUE(waitFor([&] { return a->held.isHeld(); }));
  on([&] { processor_->restart(); });
  EXPECT_TRUE(processor_->isSafeToAppendTasks());
  auto b = task("B", {0});
  b->mode = ScriptedTask::Mode::Hold;
  ASSERT_EQ(add({b}), kQVTasksQueued);
  settle();
  EXPECT_FALSE(b->held.isHeld());  // waits for the run from before
  a->held.release(0);              // late
  ASSERT_TRUE(waitFor([&] { return b->held.isHeld(); }));
  EXPECT_EQ(journal_.count("succeed A"), 0u);
  EXPECT_EQ(read<size_t>([&] { return processor_->taskQueue().getTasksCount(); }), 1u);
  b->held.release(0);
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(journal_.count("succeed B"), 1u);
}

// ---- queuing -------------------------------------------------------------

TEST_F(TaskProcessorTest, QueuingChecksTheRootAndTheState) {
  int32_t r = 0;
  on([&] { r = processor_->addTasks({task("A", {0})}, 0, root_ + "missing/"); });
  EXPECT_EQ(r, kQVRootDirMissing);
  std::ofstream(root_ + "file") << "x";
  on([&] { r = processor_->addTasks({task("A", {0})}, 0, root_ + "file"); });
  EXPECT_EQ(r, kQVRootDirMissing);
  EXPECT_TRUE(journal_.lines().empty());
  EXPECT_TRUE(processor_->isSafeToAppendTasks());

  auto a = task("A", {0});
  a->mode = ScriptedTask::Mode::Hold;
  ASSERT_EQ(add({a}), kQVTasksQueued);
  EXPECT_FALSE(read<bool>([&] { return processor_->isSafeToAppendTasks(); }));
  EXPECT_EQ(add({task("B", {0})}), kQVInvalidArgument);  // busy: refused, nothing queued
  ASSERT_TRUE(waitFor([&] { return a->held.isHeld(); }));
  a->held.release(0);
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(journal_.count("run B"), 0u);

  // An empty batch: processing, then idle at once, versions caught up.
  EXPECT_EQ(add({}), kQVTasksQueued);
  EXPECT_TRUE(processor_->isSafeToAppendTasks());
}

// The root check is asked before every task, not only when the batch is
// handed over: once the folder is found elsewhere, nothing more of the
// batch runs (the task in flight finishes), -16 is reported once, and a
// stop is answered at once.
TEST_F(TaskProcessorTest, ARootLostWithinTheBatchStopsItBeforeTheNextTask) {
  std::atomic<bool> rootThere{true};
  std::atomic<int> checks{0};
  on([&] {
    processor_->setRootCheck([&] {
      ++checks;
      return rootThere.load();
    });
  });
  auto a = task("A", {0});
  a->mode = ScriptedTask::Mode::Hold;
  auto b = task("B", {0});
  auto c = task("C", {0});
  ASSERT_EQ(add({a, b, c}), kQVTasksQueued);
  ASSERT_TRUE(waitFor([&] { return a->held.isHeld(); }));
  rootThere = false;
  a->held.release(0);
  ASSERT_TRUE(waitFor([&] { return errors().size() == 1; }));
  settle();
  EXPECT_EQ(journal_.lines(), (Lines{"pre A", "pre B", "pre C", "run A", "succeed A"}));
  EXPECT_EQ(errors(), (std::vector<int32_t>{kQVRootDirMissing}));
  EXPECT_GE(checks.load(), 3);  // the hand-over, before A, before B
  on([&] { processor_->stop(); });
  settle();
  EXPECT_EQ(errors(), (std::vector<int32_t>{kQVRootDirMissing, kQVTransferStopped}));

  // Cleared and handed a new batch with the folder back: it runs.
  on([&] { processor_->clearAll(); });
  rootThere = true;
  journal_.clear();
  clearErrors();
  ASSERT_EQ(add({task("D", {0})}), kQVTasksQueued);
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(journal_.lines(), (Lines{"pre D", "run D", "succeed D"}));
  EXPECT_TRUE(errors().empty());
}

TEST_F(TaskProcessorTest, ResumedTasksRunWithoutPreprocessing) {
  auto r1 = task("R1", {0});
  auto t1 = task("T1", {-3}, {0});
  int32_t r = 0;
  on([&] { r = processor_->addResumeTasks({r1}, 1, {t1}); });
  EXPECT_EQ(r, kQVTasksQueued);
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(journal_.lines(), (Lines{"run R1", "succeed R1"}));
  EXPECT_EQ(todoNames(), Lines{"T1"});

  on([&] { r = processor_->addResumeTasks({}, 0, {task("T2", {-3})}); });
  EXPECT_EQ(r, kQVNothingToDo);
  EXPECT_EQ(todoNames(), Lines{"T2"});  // emptied first
  EXPECT_TRUE(processor_->isSafeToAppendTasks());
}

}  // namespace
}  // namespace vx::testing
