// The service's clock: the system clock plus an offset that tests move
// forward (token expiry) instead of sleeping. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace movari::local {

class ServiceClock {
 public:
  int64_t nowMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() +
           offsetMs_.load();
  }
  void advance(int64_t seconds) { offsetMs_ += seconds * 1000; }

 private:
  std::atomic<int64_t> offsetMs_{0};
};

}  // namespace movari::local
