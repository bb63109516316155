// The main queue: tasks that must run on the UI thread (completions of
// asynchronous service calls, tooltip refreshes, window work).
//
// Nothing here owns a thread. The application binds the queue to its event
// loop with setWakeup() and calls drain() when woken; tests call drain() or
// pumpUntil() by hand. The thread that calls bindToCurrentThread() (or the
// first to drain) is "the main thread" for isCurrent().
//
// Threading: async/after may be called from any thread; drain/pumpUntil only
// from the main thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "foundation/dispatch/Clock.h"
#include "foundation/dispatch/DispatchQueue.h"

namespace vx {

class MainQueue final : public DispatchQueue {
 public:
  explicit MainQueue(Clock& clock = Clock::system());
  ~MainQueue() override;

  // The process-wide main queue.
  static MainQueue& shared();

  void async(Task task) override;
  void after(std::chrono::milliseconds delay, Task task) override;
  bool isCurrent() const override;
  const std::string& label() const override { return label_; }

  // Marks the calling thread as the main thread.
  void bindToCurrentThread();

  // Called (from the posting thread) whenever work is posted; the event-loop
  // binding uses it to schedule a drain. May be empty.
  void setWakeup(std::function<void()> wakeup);

  // Runs every task that is due now, including tasks posted by those tasks.
  // Returns the number run.
  size_t drain();

  // Drains repeatedly until `done` returns true or `timeout` of real time has
  // passed; returns done(). For tests and for modal waits.
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // Time until the next delayed task is due, if any (for the event loop's timer).
  std::optional<std::chrono::milliseconds> nextDueIn() const;

  // Drops every pending task without running it.
  void clear();

 private:
  void promoteDueLocked();

  const std::string label_ = "com.movari.main";
  Clock& clock_;
  uint64_t clockSubscription_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> ready_;
  std::multimap<std::pair<Clock::TimePoint, uint64_t>, Task> delayed_;
  uint64_t seq_ = 0;
  std::function<void()> wakeup_;
  std::atomic<std::thread::id> mainThread_{};
};

}  // namespace vx
