// The rows of one query, read one at a time.
//
// A cursor borrows its statement from the SqlConnection that made it: it must
// be closed (or destroyed) before that connection is closed, on the same
// thread (the store queue). Closing returns a cached statement to the cache.
// Column reads of a NULL value give 0, the empty text or no bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

class SqlCursor {
 public:
  struct Handle;  // the statement, defined by the connection
  // `onError` is told SQLite's extended result code and the description of
  // a failure while stepping.
  using ErrorHandler = std::function<void(int code, const std::string& description)>;
  SqlCursor(std::shared_ptr<Handle> handle, ErrorHandler onError);
  SqlCursor(SqlCursor&&) noexcept;
  SqlCursor& operator=(SqlCursor&&) noexcept;
  ~SqlCursor();

  // Moves to the next row; false at the end or on a failure (reported).
  bool next();
  void close();

  int columnCount() const;
  // -1 when no column has the name.
  int columnIndex(std::string_view name) const;
  bool isNull(int column) const;
  int64_t int64At(int column) const;
  int32_t int32At(int column) const;
  double doubleAt(int column) const;
  std::string textAt(int column) const;
  std::optional<std::string> optionalTextAt(int column) const;  // nullopt for NULL
  std::vector<uint8_t> blobAt(int column) const;

  int64_t int64For(std::string_view name) const { return int64At(columnIndex(name)); }
  int32_t int32For(std::string_view name) const { return int32At(columnIndex(name)); }
  std::string textFor(std::string_view name) const { return textAt(columnIndex(name)); }

 private:
  std::shared_ptr<Handle> handle_;
  ErrorHandler onError_;
  bool done_ = false;
  bool started_ = false;
};

}  // namespace vx
