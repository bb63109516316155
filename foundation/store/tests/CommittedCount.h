// What another process reading a store's file sees: the last committed
// state, not the writes the store still holds in an open transaction.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace vx::testing {

// The first column of the first row `sql` gives through a read-only
// connection of its own (waiting up to 5 s for a lock), or -1.
inline int64_t committedCount(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      n = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

}  // namespace vx::testing
