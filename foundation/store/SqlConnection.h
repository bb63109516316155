// One connection to an SQLite database file: prepared statements with bound
// parameters (positional "?" or named ":name"), an optional statement cache
// keyed by the SQL text, and result cursors.
//
// Threading: a connection is used by one thread at a time (the store queue).
// Failure: the execute/query calls report failure by their result and keep
// SQLite's extended result code and a description for lastErrorCode() and
// lastErrorDescription(); nothing throws.
// Contention: when another connection (another process) holds the file's
// lock, a statement waits for it and tries again until the busy time-out
// has passed (5 s unless set); only then does it fail, with SQLITE_BUSY or
// SQLITE_LOCKED.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/store/SqlCursor.h"
#include "foundation/store/SqlValue.h"

namespace vx {

class SqlConnection {
 public:
  // Opens (creating when missing) the file at `path`. Null on failure, with
  // the reason in `error` and SQLite's result code in `code` when given.
  static std::unique_ptr<SqlConnection> open(const std::string& path, std::string& error,
                                             int* code = nullptr);
  ~SqlConnection();
  SqlConnection(const SqlConnection&) = delete;
  SqlConnection& operator=(const SqlConnection&) = delete;

  // How long a statement waits out a lock held elsewhere before failing.
  void setBusyTimeout(int milliseconds);
  int busyTimeout() const;

  // Keeps prepared statements by SQL text for reuse.
  void setShouldCacheStatements(bool cache);
  bool shouldCacheStatements() const;

  // Prepares, binds and steps the statement to its end. Positional values
  // bind in order to as many placeholders as the statement has; missing
  // ones bind NULL. Named values bind by name; missing ones bind NULL.
  bool executeUpdate(std::string_view sql, const std::vector<SqlValue>& args);
  bool executeUpdate(std::string_view sql, const SqlParams& params);
  // Prepares and binds; the caller steps the cursor. nullopt on failure.
  std::optional<SqlCursor> executeQuery(std::string_view sql, const std::vector<SqlValue>& args);
  std::optional<SqlCursor> executeQuery(std::string_view sql, const SqlParams& params);

  // Where a cursor's stepping failures are reported (set by the store):
  // the statement's SQL, SQLite's extended result code and a description.
  using CursorErrorHandler =
      std::function<void(std::string_view sql, int code, const std::string& description)>;
  void setCursorErrorHandler(CursorErrorHandler h);

  // SQLite's extended result code of the last failure (SQLITE_OK before any).
  int lastErrorCode() const;
  // SQLite's last error code and message, as "code N: message".
  std::string lastErrorDescription() const;
  // True for the result codes that mean the file's content is damaged:
  // corrupt (malformed) or not a database. Storage failures, contention
  // (busy, locked), constraint violations and faulty SQL are not damage.
  static bool isDamage(int code);
  // True for the result codes that mean the file cannot be read or written
  // right now although its content may be sound: a full disk, a read-only
  // file or file system, an I/O error, no permission, cannot open.
  static bool isStorageFailure(int code);
  // True for busy and locked: another connection held the file too long.
  static bool isContention(int code);
  // Rows changed by the last update.
  int64_t changes() const;
  // Rows changed by every statement since the connection opened.
  int64_t totalChanges() const;
  // True inside an explicit transaction.
  bool inTransaction() const;

 private:
  SqlConnection();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vx
