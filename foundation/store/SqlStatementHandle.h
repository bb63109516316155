// Internal to the SQL wrapper: the prepared statement a cursor borrows.
// Included only by the wrapper's own sources.
#pragma once

#include <sqlite3.h>

#include "foundation/store/SqlCursor.h"

namespace vx {

struct SqlCursor::Handle {
  sqlite3_stmt* stmt = nullptr;
  bool cached = false;    // owned by the connection's cache
  bool busy = false;      // lent out right now
  int busyTimeoutMs = 0;  // how long a step waits out another connection's lock
  // Gives the statement back: a cached one is reset for reuse, another one
  // is finalised.
  void release();
};

}  // namespace vx
