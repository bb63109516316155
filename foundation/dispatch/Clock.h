// Time sources for everything that counts seconds.
//
// Code that waits, schedules or stamps takes a Clock& so tests can drive time
// by hand instead of sleeping. `SystemClock` reads the real clocks;
// `ManualClock` only moves when advance() is called and then wakes every
// waiter that subscribed. All methods are thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace vx {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;
  using WallTime = std::chrono::system_clock::time_point;
  using Listener = std::function<void()>;

  virtual ~Clock() = default;

  // Monotonic time, for delays and time-outs.
  virtual TimePoint now() const = 0;
  // Calendar time, for time stamps and dates.
  virtual WallTime wallNow() const = 0;
  // True when now() advances by itself (waiters may sleep on real time).
  virtual bool isReal() const = 0;

  // Registers a callback run after every manual jump of time. Returns an id
  // for unsubscribe(). Real clocks never call it.
  virtual uint64_t subscribe(Listener listener) = 0;
  virtual void unsubscribe(uint64_t id) = 0;

  // Milliseconds since 1970 of wallNow().
  int64_t nowMillis() const;

  // The process-wide real clock.
  static Clock& system();
};

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  WallTime wallNow() const override { return std::chrono::system_clock::now(); }
  bool isReal() const override { return true; }
  uint64_t subscribe(Listener) override { return 0; }
  void unsubscribe(uint64_t) override {}
};

// A clock for tests: both time lines start at the given instants and move
// only through advance()/setWallTime().
class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime wallStart = std::chrono::system_clock::now());

  TimePoint now() const override;
  WallTime wallNow() const override;
  bool isReal() const override { return false; }
  uint64_t subscribe(Listener listener) override;
  void unsubscribe(uint64_t id) override;

  // Moves both time lines forward and wakes the subscribers.
  void advance(Duration by);
  // Sets calendar time only (monotonic time is unchanged).
  void setWallTime(WallTime t);

 private:
  void notify();

  mutable std::mutex mutex_;
  TimePoint now_;
  WallTime wall_;
  uint64_t nextId_ = 1;
  std::map<uint64_t, Listener> listeners_;
};

}  // namespace vx
