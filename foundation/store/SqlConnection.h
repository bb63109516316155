// One connection to an SQLite database file: prepared statements with bound
// parameters (positional "?" or named ":name"), an optional statement cache
// keyed by the SQL text, and result cursors.
//
// Threading: a connection is used by one thread at a time (the store queue).
// Failure: the execute/query calls report failure by their result and keep
// the description for lastErrorDescription(); nothing throws.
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
  // the reason in `error`.
  static std::unique_ptr<SqlConnection> open(const std::string& path, std::string& error);
  ~SqlConnection();
  SqlConnection(const SqlConnection&) = delete;
  SqlConnection& operator=(const SqlConnection&) = delete;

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

  // Where a cursor's stepping failures are reported (set by the store).
  void setCursorErrorHandler(std::function<void(std::string_view sql, const std::string&)> h);

  // SQLite's last error code and message, as "code N: message".
  std::string lastErrorDescription() const;
  // Rows changed by the last update.
  int64_t changes() const;
  // True inside an explicit transaction.
  bool inTransaction() const;

 private:
  SqlConnection();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vx
