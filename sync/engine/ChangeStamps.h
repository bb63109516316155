// Change stamps of the change listeners: milliseconds of the clock's
// monotonic time line, made strictly increasing. Stepping the wall clock
// back cannot hide a change (the monotonic time never goes back), and an
// event in the same millisecond as a query still gets a later stamp than
// the query, so it is reported by the next one.
//
// Threading: none of its own; each listener calls it under its lock.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "foundation/dispatch/Clock.h"

namespace vx {

class ChangeStamps {
 public:
  explicit ChangeStamps(const Clock& clock) : clock_(clock) {}

  // A stamp later than every stamp handed out before (never 0).
  int64_t next() {
    int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch())
            .count();
    last_ = std::max(ms, last_ + 1);
    return last_;
  }

 private:
  const Clock& clock_;
  int64_t last_ = 0;
};

}  // namespace vx
