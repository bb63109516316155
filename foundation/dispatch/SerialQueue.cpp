#include "foundation/dispatch/SerialQueue.h"

#include <future>

namespace vx {

namespace {
thread_local SerialQueue* tCurrentQueue = nullptr;
}

SerialQueue::SerialQueue(std::string label, Clock& clock)
    : label_(std::move(label)), clock_(clock) {
  clockSubscription_ = clock_.subscribe([this] {
    std::lock_guard lock(mutex_);
    promoteDueLocked();
    cv_.notify_all();
  });
  worker_ = std::thread([this] { run(); });
  std::lock_guard lock(mutex_);
  workerId_ = worker_.get_id();
}

SerialQueue::~SerialQueue() {
  shutdown();
  clock_.unsubscribe(clockSubscription_);
}

SerialQueue* SerialQueue::current() { return tCurrentQueue; }

bool SerialQueue::isCurrent() const { return tCurrentQueue == this; }

void SerialQueue::async(Task task) {
  if (!task) return;
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  promoteDueLocked();
  ready_.push_back(std::move(task));
  cv_.notify_all();
}

void SerialQueue::after(std::chrono::milliseconds delay, Task task) {
  if (!task) return;
  if (delay.count() <= 0) {
    async(std::move(task));
    return;
  }
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  delayed_.emplace(std::make_pair(clock_.now() + delay, seq_++), std::move(task));
  cv_.notify_all();
}

bool SerialQueue::sync(const Task& task) {
  if (isCurrent()) return false;
  std::promise<void> done;
  auto finished = done.get_future();
  {
    std::unique_lock lock(mutex_);
    if (stopping_) return false;
    promoteDueLocked();
    if (!running_ && ready_.empty()) {
      // Idle: run it here, with the queue held as if its worker ran it.
      running_ = true;
      lock.unlock();
      runInline(task);
      return true;
    }
    ready_.push_back([&task, &done] {
      task();
      done.set_value();
    });
    cv_.notify_all();
  }
  finished.wait();
  return true;
}

void SerialQueue::runInline(const Task& task) {
  struct Release {
    SerialQueue& q;
    SerialQueue* previous;
    ~Release() {
      tCurrentQueue = previous;
      std::lock_guard lock(q.mutex_);
      q.running_ = false;
      // Tasks queued meanwhile (or a shutdown waiting for this one) go on.
      q.cv_.notify_all();
    }
  } release{*this, tCurrentQueue};
  tCurrentQueue = this;
  task();
}

size_t SerialQueue::shutdown() {
  size_t dropped = 0;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && !worker_.joinable()) return 0;
    stopping_ = true;
    cv_.notify_all();
  }
  if (worker_.joinable()) {
    if (std::this_thread::get_id() == workerId_ || isCurrent()) {
      // Shut down from one of our own tasks (on the worker, or inline on a
      // sync() caller): the worker ends after it.
      worker_.detach();
    } else {
      worker_.join();
    }
  }
  std::lock_guard lock(mutex_);
  dropped = delayed_.size();
  delayed_.clear();
  return dropped;
}

void SerialQueue::promoteDueLocked() {
  // A delayed task that has come due belongs ahead of anything queued from
  // now on, so due tasks join the ready list before every new arrival.
  auto now = clock_.now();
  while (!delayed_.empty() && delayed_.begin()->first.first <= now) {
    ready_.push_back(std::move(delayed_.begin()->second));
    delayed_.erase(delayed_.begin());
  }
}

void SerialQueue::run() {
  tCurrentQueue = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    promoteDueLocked();
    if (running_) {
      // A sync() caller runs a task inline: wait until it is done.
      cv_.wait(lock);
      continue;
    }
    if (!ready_.empty()) {
      Task task = std::move(ready_.front());
      ready_.pop_front();
      running_ = true;
      lock.unlock();
      task();
      task = nullptr;  // destroy captures outside the lock
      lock.lock();
      running_ = false;
      continue;
    }
    if (stopping_) break;
    if (delayed_.empty()) {
      cv_.wait(lock);
    } else if (clock_.isReal()) {
      // A copy: while we wait another thread may promote (and erase) the
      // entry the deadline was read from.
      const auto due = delayed_.begin()->first.first;
      cv_.wait_until(lock, due);
    } else {
      // A manual clock wakes us through its subscription.
      cv_.wait(lock);
    }
  }
  tCurrentQueue = nullptr;
}

}  // namespace vx
