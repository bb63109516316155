/*
 * Implements the shared real clock and the hand-driven one. ManualClock keeps both time lines and
 * its listeners under one mutex; advance() and setWallTime() change the time, then run the
 * listeners on the caller's own thread.
 */
#include "foundation/dispatch/Clock.h"

#include <vector>

namespace vx {

int64_t Clock::nowMillis() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(wallNow().time_since_epoch())
      .count();
}

Clock& Clock::system() {
  static SystemClock clock;
  return clock;
}

ManualClock::ManualClock(WallTime wallStart)
    : now_(std::chrono::steady_clock::now()), wall_(wallStart) {}

Clock::TimePoint ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

Clock::WallTime ManualClock::wallNow() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

uint64_t ManualClock::subscribe(Listener listener) {
  std::lock_guard lock(mutex_);
  uint64_t id = nextId_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void ManualClock::unsubscribe(uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void ManualClock::advance(Duration by) {
  {
    std::lock_guard lock(mutex_);
    now_ += by;
    // The two clocks may count in different units, so the step is converted and any finer part is
    // cut off.
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
  }
  // Runs after the lock is released, since a listener that reads now() takes mutex_ again and
  // would deadlock.
  notify();
}

void ManualClock::setWallTime(WallTime t) {
  {
    std::lock_guard lock(mutex_);
    wall_ = t;
  }
  notify();
}

void ManualClock::notify() {
  // Copy first: a listener may subscribe or unsubscribe while it runs.
  std::vector<Listener> copy;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, l] : listeners_) copy.push_back(l);
  }
  for (auto& l : copy) l();
}

}  // namespace vx
