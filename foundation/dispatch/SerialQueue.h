// A named serial queue: its tasks run one at a time, in the order they were
// queued (delayed tasks in order of their due time), on its worker thread;
// a sync() task that finds the queue idle runs on the calling thread instead
// (see sync()).
//
// Threading: every method may be called from any thread. sync() called from
// a task of the same queue is refused (returns false) instead of
// deadlocking. shutdown() (also run by the destructor) stops intake, lets the
// task in flight and every task already due finish, drops delayed tasks that
// are not yet due, and joins the worker. After shutdown, async/after drop the
// task and sync returns false.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/dispatch/Clock.h"
#include "foundation/dispatch/DispatchQueue.h"

namespace vx {

class SerialQueue final : public DispatchQueue {
 public:
  explicit SerialQueue(std::string label, Clock& clock = Clock::system());
  ~SerialQueue() override;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(Task task) override;
  void after(std::chrono::milliseconds delay, Task task) override;
  bool isCurrent() const override;
  const std::string& label() const override { return label_; }

  // Runs `task` on the queue and waits for it. Returns false without running
  // it when called from this queue's own thread or after shutdown.
  // When nothing runs on the queue and nothing is waiting (due), the task
  // runs on the calling thread while the queue holds back every other task,
  // exactly as if its worker ran it: isCurrent()/current() name this queue
  // during the task, and the order and one-at-a-time rules are unchanged.
  // This spares the two thread switches of a hand-over for the common case
  // of a quick call into an idle queue. A busy queue gets the task queued
  // behind the others, and the caller waits for the worker to run it.
  [[nodiscard]] bool sync(const Task& task);

  // See the header comment. Returns the number of delayed tasks dropped.
  size_t shutdown();

  // The serial queue whose task the calling thread is running, or null.
  static SerialQueue* current();

 private:
  void run();
  void runInline(const Task& task);
  void promoteDueLocked();

  const std::string label_;
  Clock& clock_;
  uint64_t clockSubscription_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> ready_;
  // Delayed tasks by due time; the sequence number keeps equal times FIFO.
  std::multimap<std::pair<Clock::TimePoint, uint64_t>, Task> delayed_;
  uint64_t seq_ = 0;
  bool stopping_ = false;
  // A task runs, on the worker or inline on a sync() caller.
  bool running_ = false;
  std::thread worker_;
  std::thread::id workerId_;
};

}  // namespace vx
