// Counts background jobs that should finish before the process ends (usage
// marks, the log-out's clean-up, the database upload for support), so the
// end of the process can wait for them a bounded time instead of cutting
// them off.
//
// Threading: any thread. Tokens keep the counter alive (it is shared), so
// a job may outlive the object that started it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace vx {

class PendingJobs : public std::enable_shared_from_this<PendingJobs> {
 public:
  // Held by a job while it runs; the count drops when it is destroyed.
  class Token {
   public:
    explicit Token(std::shared_ptr<PendingJobs> jobs) : jobs_(std::move(jobs)) { jobs_->add(); }
    Token(Token&& other) noexcept : jobs_(std::move(other.jobs_)) {}
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    Token& operator=(Token&&) = delete;
    ~Token() {
      if (jobs_) jobs_->done();
    }

   private:
    std::shared_ptr<PendingJobs> jobs_;
  };

  // Waits until no job runs or `limit` of real time has passed; true when
  // none runs.
  bool waitIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [this] { return count_ == 0; });
  }
  int count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) cv_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

}  // namespace vx
