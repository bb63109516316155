/*
 * Exercises the dispatch queues and the once-only callback with real worker threads, and with a
 * hand-advanced clock where exact due times matter. The serial queue tests post work, then use a
 * blocking call or a shutdown as the barrier before they read what the tasks recorded. The main
 * queue has no worker, so its tests drain it on the test thread. Tasks capture locals by
 * reference, so each test must be sure that they have finished before those locals go away.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/dispatch/BackgroundPool.h"
#include "foundation/dispatch/MainQueue.h"
#include "foundation/dispatch/OnceCallback.h"
#include "foundation/dispatch/SerialQueue.h"

using namespace std::chrono_literals;
using vx::MainQueue;
using vx::ManualClock;
using vx::SerialQueue;

namespace {

// Waits (bounded) until the queue has run everything queued before the call.
void flush(SerialQueue& q) {
  // sync() either finds the queue idle or lines up behind the due tasks, so its return means the
  // earlier ones are done and their writes are visible here. Delayed tasks that are not yet due
  // are not waited for.
  ASSERT_TRUE(q.sync([] {}));
}

}  // namespace

TEST(SerialQueue, RunsTasksInOrderFromManyThreads) {
  SerialQueue q("test.order");
  std::vector<int> seen;
  // The vector needs no lock: the queue's tasks are its sole writers, and the test reads it after
  // the flush.
  for (int i = 0; i < 1000; ++i) q.async([&seen, i] { seen.push_back(i); });
  flush(q);
  ASSERT_EQ(seen.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(seen[i], i);

  // Tasks from several producers never overlap.
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        q.async([&] {
          // fetch_add returns the old value, so anything but 0 means another task is between its
          // add and its subtract.
          if (inside.fetch_add(1) != 0) overlapped = true;
          inside.fetch_sub(1);
        });
      }
    });
  }
  // Joining first guarantees that all 800 tasks are queued before the flush lines up behind them.
  for (auto& p : producers) p.join();
  flush(q);
  EXPECT_FALSE(overlapped);
}

TEST(SerialQueue, SyncOntoOwnQueueIsRefusedNotDeadlocked) {
  SerialQueue q("test.sync");
  EXPECT_FALSE(q.isCurrent());
  bool innerRan = false;
  // Starts as true so that a false afterwards proves the inner call returned a refusal.
  bool innerAccepted = true;
  ASSERT_TRUE(q.sync([&] {
    EXPECT_TRUE(q.isCurrent());
    EXPECT_EQ(SerialQueue::current(), &q);
    // The outer task runs inline with this queue marked as current, so the inner sync() returns at
    // its first check, before it queues anything or waits.
    innerAccepted = q.sync([&] { innerRan = true; });
  }));
  EXPECT_FALSE(innerAccepted);
  EXPECT_FALSE(innerRan);
}

TEST(SerialQueue, SyncIntoAnIdleQueueRunsOnTheCallersThreadAsTheQueue) {
  SerialQueue q("test.inline");
  const auto caller = std::this_thread::get_id();
  std::thread::id ranOn;
  bool wasCurrent = false;
  ASSERT_TRUE(q.sync([&] {
    ranOn = std::this_thread::get_id();
    wasCurrent = q.isCurrent() && SerialQueue::current() == &q;
  }));
  EXPECT_EQ(ranOn, caller);
  EXPECT_TRUE(wasCurrent);
  // The release guard in runInline() puts back the previous current queue, which was none on this
  // thread.
  EXPECT_FALSE(q.isCurrent());  // restored afterwards
}

TEST(SerialQueue, TasksQueuedDuringAnInlineSyncWaitForItAndKeepTheirOrder) {
  SerialQueue q("test.inline.order");
  std::mutex m;
  std::vector<std::string> seen;
  auto note = [&](const std::string& what) {
    std::lock_guard lock(m);
    seen.push_back(what);
  };
  std::atomic<bool> asyncRan{false};
  ASSERT_TRUE(q.sync([&] {
    note("sync begins");
    // The queue's mutex is not held while an inline task runs, so posting from inside it cannot
    // deadlock; the running flag is what holds the worker back.
    q.async([&] {
      note("async");
      asyncRan = true;
    });
    // The worker is free, yet it must not start the queued task beside us.
    std::this_thread::sleep_for(30ms);
    note("sync ends");
  }));
  // A sync behind a queued task waits for it (it cannot run inline).
  q.async([&] { std::this_thread::sleep_for(10ms); });
  // With the sleeping task queued or running, the inline path is closed: the worker runs this one
  // last, which also makes it safe to read the results without the mutex.
  ASSERT_TRUE(q.sync([&] { note("second sync"); }));
  EXPECT_TRUE(asyncRan);
  EXPECT_EQ(seen, (std::vector<std::string>{"sync begins", "sync ends", "async", "second sync"}));
}

TEST(SerialQueue, ShutdownWaitsForAnInlineSyncTask) {
  auto q = std::make_unique<SerialQueue>("test.inline.shutdown");
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  std::thread caller([&] {
    ASSERT_TRUE(q->sync([&] {
      started = true;
      std::this_thread::sleep_for(30ms);
      finished = true;
    }));
  });
  while (!started) std::this_thread::yield();
  // This thread is not running a task of the queue, so shutdown() joins the worker, and the worker
  // cannot leave its loop until the inline task clears the running flag.
  q->shutdown();
  EXPECT_TRUE(finished);
  // The caller may still be returning from sync(), so it is joined before the queue is destroyed.
  caller.join();
}

TEST(SerialQueue, DelayedTasksFollowTheInjectedClock) {
  ManualClock clock;
  SerialQueue q("test.delay", clock);
  std::mutex m;
  std::vector<std::string> seen;
  auto record = [&](std::string s) {
    // The text is copied into the task because the parameter is gone once record() returns; the
    // mutex and the vector outlive the call and stay references.
    return [&, s] {
      std::lock_guard lock(m);
      seen.push_back(s);
    };
  };
  // Posted first but due last: tasks are ordered by due time, then by posting number, which keeps
  // early-a ahead of early-b at the same 1000 ms.
  q.after(2000ms, record("late"));
  q.after(1000ms, record("early-a"));
  q.after(1000ms, record("early-b"));
  q.async(record("now"));
  flush(q);
  {
    std::lock_guard lock(m);
    EXPECT_EQ(seen, std::vector<std::string>{"now"});
  }
  clock.advance(1000ms);
  // sync() itself moves due tasks to the ready list before it looks for an idle queue, so both
  // early tasks run ahead of the flush.
  flush(q);
  {
    std::lock_guard lock(m);
    EXPECT_EQ(seen, (std::vector<std::string>{"now", "early-a", "early-b"}));
  }
  // The clock now stands 1999 ms after the start, one short of the late task's due time.
  clock.advance(999ms);
  flush(q);
  {
    std::lock_guard lock(m);
    EXPECT_EQ(seen.size(), 3u);
  }
  // At exactly 2000 ms the task runs, since a due time equal to now counts as due.
  clock.advance(1ms);
  flush(q);
  std::lock_guard lock(m);
  EXPECT_EQ(seen.back(), "late");
}

TEST(SerialQueue, RealClockDelayFires) {
  SerialQueue q("test.realdelay");
  std::atomic<bool> fired{false};
  // Read before posting, so the measured time includes the whole delay.
  auto start = std::chrono::steady_clock::now();
  q.after(30ms, [&] { fired = true; });
  while (!fired && std::chrono::steady_clock::now() - start < 60s) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(fired);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(SerialQueue, ShutdownFinishesQueuedWorkAndDropsFutureWork) {
  ManualClock clock;
  std::atomic<int> ran{0};
  auto q = std::make_unique<SerialQueue>("test.shutdown", clock);
  // The slow first task makes it likely that the other ten are still waiting when shutdown begins.
  q->async([&] {
    std::this_thread::sleep_for(20ms);
    ++ran;
  });
  for (int i = 0; i < 10; ++i) q->async([&] { ++ran; });
  q->after(1h, [&] { ran += 100; });
  // The worker empties its ready list before it heeds the stop flag; the one task dropped is the
  // one due in an hour.
  EXPECT_EQ(q->shutdown(), 1u);
  // 1 + 10 tasks; the added 100 and 1000 would give away a task that should have been dropped.
  EXPECT_EQ(ran, 11);
  q->async([&] { ran += 1000; });
  EXPECT_FALSE(q->sync([] {}));
  // The destructor calls shutdown() a second time, which returns early because the worker has
  // already been joined.
  q.reset();
  EXPECT_EQ(ran, 11);
}

TEST(MainQueue, PumpedByHandWithDelays) {
  ManualClock clock;
  MainQueue mq(clock);
  std::vector<int> seen;
  std::thread poster([&] {
    mq.async([&] { seen.push_back(1); });
    mq.after(500ms, [&] { seen.push_back(3); });
  });
  // Joining the poster before posting the next task fixes the order as 1, then 2.
  poster.join();
  mq.async([&] {
    seen.push_back(2);
    EXPECT_TRUE(mq.isCurrent());
  });
  // Two tasks are due; the third waits for the clock. This first drain also makes the test thread
  // the main thread, which the isCurrent() check in the task relies on.
  EXPECT_EQ(mq.drain(), 2u);
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_EQ(mq.nextDueIn(), std::optional(500ms));
  clock.advance(500ms);
  EXPECT_EQ(mq.drain(), 1u);
  EXPECT_EQ(seen.back(), 3);
  EXPECT_FALSE(mq.nextDueIn().has_value());
}

TEST(MainQueue, PumpUntilSeesWorkFromOtherThreadsAndWakeupFires) {
  MainQueue mq;
  // Atomic because the wake-up runs on the posting thread, here a pool thread.
  std::atomic<int> wakeups{0};
  mq.setWakeup([&] { ++wakeups; });
  // A plain bool is enough: the task that sets it and the predicate that reads it both run on the
  // pumping thread.
  bool done = false;
  vx::BackgroundPool pool(2);
  pool.async([&] {
    std::this_thread::sleep_for(10ms);
    mq.async([&] { done = true; });
  });
  EXPECT_TRUE(mq.pumpUntil([&] { return done; }, 60s));
  // The wake-up runs right after the work is queued, so the pump may have
  // run the work first; it still comes.
  for (int i = 0; i < 6000 && wakeups == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(wakeups, 1);
  EXPECT_FALSE(mq.pumpUntil([] { return false; }, 20ms));
}

TEST(BackgroundPool, RunsConcurrentlyAndDrainsOnShutdown) {
  std::atomic<int> ran{0};
  {
    // The inner scope destroys the pool before the count is checked, so the 100 immediate tasks
    // must be finished by then and the one-hour task must not have run.
    vx::BackgroundPool pool(4);
    for (int i = 0; i < 100; ++i) pool.async([&] { ++ran; });
    pool.after(1h, [&] { ran += 1000; });
  }
  EXPECT_EQ(ran, 100);
}

TEST(OnceCallback, CalledAtMostOnceAndAcceptsMoveOnlyCaptures) {
  auto p = std::make_unique<int>(7);
  int calls = 0;
  // The unique_ptr makes this lambda move-only, which std::function would refuse without the
  // callback's shared holder.
  vx::OnceCallback<void(int)> cb([&calls, p = std::move(p)](int v) { calls += v + *p; });
  ASSERT_TRUE(cb);
  cb(1);
  cb(1);
  // One call adds 1 + 7 = 8; a second run would have made it 16.
  EXPECT_EQ(calls, 8);
  EXPECT_FALSE(cb);
  vx::OnceCallback<int()> empty;
  // An empty callback with a result returns a value-initialised one, which is 0 for int.
  EXPECT_EQ(empty(), 0);
}
