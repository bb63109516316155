/*
 * Runs posted tasks on one thread, when that thread calls drain() or pumpUntil(). async() appends
 * to ready_, while after() holds a task in delayed_, sorted by due time, until promoteDueLocked()
 * moves it over. Posting a task or moving a manual clock notifies cv_ and calls the wakeup hook.
 * mutex_ guards both queues and the hook, and is released before a task or the hook runs.
 */
#include "foundation/dispatch/MainQueue.h"

namespace vx {

MainQueue::MainQueue(Clock& clock) : clock_(clock) {
  clockSubscription_ = clock_.subscribe([this] {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex_);
      promoteDueLocked();
      cv_.notify_all();
      // The hook is copied under the lock and called after it, so it may call back into the queue.
      wake = wakeup_;
    }
    if (wake) wake();
  });
}

MainQueue::~MainQueue() { clock_.unsubscribe(clockSubscription_); }

MainQueue& MainQueue::shared() {
  static MainQueue queue;
  return queue;
}

void MainQueue::bindToCurrentThread() { mainThread_ = std::this_thread::get_id(); }

bool MainQueue::isCurrent() const { return mainThread_.load() == std::this_thread::get_id(); }

void MainQueue::setWakeup(std::function<void()> wakeup) {
  std::lock_guard lock(mutex_);
  wakeup_ = std::move(wakeup);
}

void MainQueue::async(Task task) {
  if (!task) return;
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    promoteDueLocked();
    ready_.push_back(std::move(task));
    cv_.notify_all();
    wake = wakeup_;
  }
  if (wake) wake();
}

void MainQueue::after(std::chrono::milliseconds delay, Task task) {
  if (!task) return;
  if (delay.count() <= 0) {
    async(std::move(task));
    return;
  }
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    // seq_ breaks ties, so two tasks due at the same instant run in the order they were posted.
    delayed_.emplace(std::make_pair(clock_.now() + delay, seq_++), std::move(task));
    cv_.notify_all();
    wake = wakeup_;
  }
  if (wake) wake();
}

void MainQueue::promoteDueLocked() {
  // Due delayed tasks go ahead of anything posted from now on.
  auto now = clock_.now();
  while (!delayed_.empty() && delayed_.begin()->first.first <= now) {
    ready_.push_back(std::move(delayed_.begin()->second));
    delayed_.erase(delayed_.begin());
  }
}

// Tasks posted by a running task are run in the same call, so one that keeps reposting itself
// without delay keeps drain() from returning.
size_t MainQueue::drain() {
  if (mainThread_.load() == std::thread::id{}) bindToCurrentThread();
  size_t ran = 0;
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      promoteDueLocked();
      if (ready_.empty()) return ran;
      task = std::move(ready_.front());
      ready_.pop_front();
    }
    task();
    ++ran;
  }
}

bool MainQueue::pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // The time-out uses real time even when clock_ is a manual one that stands still.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    drain();
    if (done()) return true;
    std::unique_lock lock(mutex_);
    if (std::chrono::steady_clock::now() >= deadline) break;
    // Checked under the same lock as the wait, so a task posted since drain() is not missed.
    bool dueNow =
        !ready_.empty() || (!delayed_.empty() && delayed_.begin()->first.first <= clock_.now());
    if (!dueNow) {
      // Wake for new work, or poll every 10 ms so a condition that changes
      // without posting (another thread's flag) is seen too.
      cv_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                  std::chrono::milliseconds(10)));
    }
  }
  // Work that arrived just before the deadline still gets its turn, and done() a last look.
  drain();
  return done();
}

std::optional<std::chrono::milliseconds> MainQueue::nextDueIn() const {
  std::lock_guard lock(mutex_);
  if (!ready_.empty()) return std::chrono::milliseconds(0);
  if (delayed_.empty()) return std::nullopt;
  auto left = delayed_.begin()->first.first - clock_.now();
  if (left.count() < 0) return std::chrono::milliseconds(0);
  // Rounds up: 0.4 ms left gives 1 ms, where cutting off would give 0 and wake the caller too
  // early.
  return std::chrono::ceil<std::chrono::milliseconds>(left);
}

void MainQueue::clear() {
  // The tasks are swapped into locals and destroyed after the lock is released, since their
  // destructors may post to this queue.
  std::deque<Task> ready;
  std::multimap<std::pair<Clock::TimePoint, uint64_t>, Task> delayed;
  {
    std::lock_guard lock(mutex_);
    ready.swap(ready_);
    delayed.swap(delayed_);
  }
}

}  // namespace vx
