// Process-wide counts of the work every store connection has done since the
// process started, for the engine test program and the benchmarks: how many
// commits reached a database file (an explicit transaction or a lone write
// statement each count one), how many explicit transactions began, and how
// many write and read statements ran.
//
// Threading: any thread may read them at any time; each count is exact but
// the four are not read as one snapshot. Counting is a relaxed atomic add
// per statement; nothing is stored anywhere.
#pragma once

#include <cstdint>

namespace vx {

struct StoreCounters {
  uint64_t commits = 0;
  uint64_t transactions = 0;
  uint64_t updates = 0;
  uint64_t queries = 0;
};

StoreCounters storeCounters();

}  // namespace vx
