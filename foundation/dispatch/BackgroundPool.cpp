/*
 * Runs tasks on worker threads that share one queue under mutex_. Delayed tasks wait in timer_ and
 * enter that queue through async() when due. Shutdown stops the timer, wakes the workers and joins
 * them once the queue is empty.
 */
#include "foundation/dispatch/BackgroundPool.h"

#include <algorithm>

namespace vx {

namespace {
thread_local const BackgroundPool* tCurrentPool = nullptr;
}

BackgroundPool::BackgroundPool(size_t threads, std::string label)
    : label_(std::move(label)), timer_(label_ + ".timer") {
  // With no worker at all, queued tasks would never run.
  threads = std::max<size_t>(threads, 1);
  for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { run(); });
}

BackgroundPool::~BackgroundPool() { shutdown(); }

BackgroundPool& BackgroundPool::shared() {
  // Blocking service calls spend most of their time waiting, so the pool is
  // wider than the machine.
  static BackgroundPool pool(std::max(4u, std::thread::hardware_concurrency() * 2));
  return pool;
}

void BackgroundPool::async(Task task) {
  if (!task) return;
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  tasks_.push_back(std::move(task));
  cv_.notify_one();
}

void BackgroundPool::after(std::chrono::milliseconds delay, Task task) {
  timer_.after(delay, [this, task = std::move(task)]() mutable { async(std::move(task)); });
}

bool BackgroundPool::isCurrent() const { return tCurrentPool == this; }

void BackgroundPool::shutdown() {
  // The timer stops first because its tasks capture this and post to the pool.
  timer_.shutdown();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    cv_.notify_all();
  }
  for (auto& w : workers_) {
    if (w.joinable()) w.join();
  }
  workers_.clear();
}

void BackgroundPool::run() {
  tCurrentPool = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    // The wait ends with an empty queue only when stopping, so tasks already queued still run
    // before the worker leaves.
    if (tasks_.empty()) break;
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    // Destroys what the task captured while unlocked: a destructor that calls async() would
    // otherwise deadlock on mutex_.
    task = nullptr;
    lock.lock();
  }
  tCurrentPool = nullptr;
}

}  // namespace vx
