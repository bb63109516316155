#include "sdk/HttpBandwidthLimit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace vx {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int64_t kMinSlice = 64;
constexpr int64_t kMaxSlice = 64 * 1024;

int64_t sliceFor(int64_t rate) {
  return rate <= 0 ? 0 : std::clamp<int64_t>(rate / 16, kMinSlice, kMaxSlice);
}

// The shared bucket. Tokens are bytes; they refill at the limit's rate up to
// a twentieth of a second's worth (at least one slice), so a pause of the
// traffic does not save up a burst that would overshoot the limit
// afterwards.
struct Bucket {
  std::atomic<int64_t> rate{0};
  std::mutex mutex;
  double tokens = 0;
  SteadyClock::time_point last = SteadyClock::now();

  double capacity(int64_t r) const {
    return std::max(static_cast<double>(sliceFor(r)), static_cast<double>(r) / 20.0);
  }

  void refillLocked(int64_t r) {
    const auto now = SteadyClock::now();
    const double seconds = std::chrono::duration<double>(now - last).count();
    last = now;
    tokens = std::min(capacity(r), tokens + seconds * static_cast<double>(r));
  }
};

Bucket& bucket() {
  static Bucket b;
  return b;
}

}  // namespace

void HttpBandwidthLimit::set(int64_t bytesPerSecond) {
  Bucket& b = bucket();
  std::lock_guard lock(b.mutex);
  b.rate.store(std::max<int64_t>(bytesPerSecond, 0));
  b.tokens = 0;
  b.last = SteadyClock::now();
}

int64_t HttpBandwidthLimit::current() { return bucket().rate.load(); }

bool HttpBandwidthLimit::tryTake(int64_t bytes) {
  Bucket& b = bucket();
  if (b.rate.load(std::memory_order_relaxed) <= 0) return true;
  std::lock_guard lock(b.mutex);
  const int64_t r = b.rate.load();
  if (r <= 0) return true;
  b.refillLocked(r);
  if (b.tokens < 0) return false;
  // The piece goes now; the debt is paid back before anyone else moves.
  b.tokens -= static_cast<double>(bytes);
  return true;
}

std::chrono::milliseconds HttpBandwidthLimit::waitHint() {
  Bucket& b = bucket();
  if (b.rate.load(std::memory_order_relaxed) <= 0) return std::chrono::milliseconds(0);
  std::lock_guard lock(b.mutex);
  const int64_t r = b.rate.load();
  if (r <= 0) return std::chrono::milliseconds(0);
  b.refillLocked(r);
  if (b.tokens >= 0) return std::chrono::milliseconds(0);
  const double ms = std::ceil(-b.tokens * 1000.0 / static_cast<double>(r));
  return std::chrono::milliseconds(std::max<int64_t>(1, static_cast<int64_t>(ms)));
}

int64_t HttpBandwidthLimit::sliceBytes() { return sliceFor(bucket().rate.load()); }

}  // namespace vx
