// The shared background pool: a fixed set of worker threads for blocking work
// (blocking service calls, hashing, log-out). Tasks run in no particular
// order and concurrently.
//
// Threading: async/after from any thread. The destructor (or shutdown())
// lets running tasks and those already queued finish, drops delayed tasks not
// yet due, and joins the workers.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/dispatch/DispatchQueue.h"
#include "foundation/dispatch/SerialQueue.h"

namespace vx {

class BackgroundPool final : public DispatchQueue {
 public:
  explicit BackgroundPool(size_t threads, std::string label = "com.movari.background");
  ~BackgroundPool() override;

  static BackgroundPool& shared();

  void async(Task task) override;
  // Delayed tasks wait on a private timer queue, then join the pool.
  void after(std::chrono::milliseconds delay, Task task) override;
  bool isCurrent() const override;
  const std::string& label() const override { return label_; }

  void shutdown();

 private:
  void run();

  const std::string label_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  SerialQueue timer_;
};

}  // namespace vx
