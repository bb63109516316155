/*
 * Runs SQL for the rest of the store on one SQLite connection. A call to executeUpdate or
 * executeQuery goes through Impl: prepare() finds or compiles the statement, bind() fills its
 * placeholders, and then an update steps it to the end while a query hands it to a SqlCursor that
 * steps it later. Both roads share a Handle, whose release() must follow each successful
 * prepare(), by update() itself or by the cursor's close(). Failures inside Impl are kept for
 * lastErrorCode(), whereas a cursor's stepping failures go to the error handler it was made with.
 * Four process-wide atomic counters are fed along the way.
 */
#include "foundation/store/SqlConnection.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <thread>

#include "foundation/store/SqlStatementHandle.h"
#include "foundation/store/StoreCounters.h"

namespace vx {

namespace {

// Reads the connection's current error state, so it has to be called before another SQLite call on
// the same connection replaces that state.
std::string describe(sqlite3* db) {
  if (db == nullptr) return "no connection";
  return "code " + std::to_string(sqlite3_extended_errcode(db)) + ": " + sqlite3_errmsg(db);
}

// `index` counts from 1, as SQLite does. SQLITE_TRANSIENT makes SQLite copy texts and blobs at
// once: a cursor is stepped after executeQuery() has returned, when the caller's values may be
// gone.
bool bindValue(sqlite3_stmt* stmt, int index, const SqlValue& value) {
  int rc = SQLITE_OK;
  switch (value.kind()) {
    case SqlValue::Kind::Null:
      rc = sqlite3_bind_null(stmt, index);
      break;
    case SqlValue::Kind::Integer:
      rc = sqlite3_bind_int64(stmt, index, value.integer());
      break;
    case SqlValue::Kind::Real:
      rc = sqlite3_bind_double(stmt, index, value.real());
      break;
    case SqlValue::Kind::Text:
      rc = sqlite3_bind_text64(stmt, index, value.text().data(), value.text().size(),
                               SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    case SqlValue::Kind::Blob:
      rc = sqlite3_bind_blob64(stmt, index, value.blob().data(), value.blob().size(),
                               SQLITE_TRANSIENT);
      break;
  }
  return rc == SQLITE_OK;
}

constexpr int kDefaultBusyTimeoutMs = 5000;

// The counts behind storeCounters().
std::atomic<uint64_t> gCommits{0};
std::atomic<uint64_t> gTransactions{0};
std::atomic<uint64_t> gUpdates{0};
std::atomic<uint64_t> gQueries{0};

// SQLite calls it as each commit starts; 0 lets the commit go on.
int countCommit(void*) {
  gCommits.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// Looks at the first word's start only, in any letter case: "  BEGIN IMMEDIATE" counts, "SAVEPOINT
// a" does not.
bool beginsTransaction(std::string_view sql) {
  constexpr std::string_view kBegin = "begin";
  const size_t at = sql.find_first_not_of(" \t\r\n");
  if (at == std::string_view::npos || sql.size() - at < kBegin.size()) return false;
  for (size_t i = 0; i < kBegin.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(sql[at + i])) != kBegin[i]) return false;
  }
  return true;
}

// The low byte of an extended result code is its primary code. SQLITE_BUSY_SNAPSHOT is 517, and
// 517 & 0xff gives 5, SQLITE_BUSY.
bool contended(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Steps a statement that has produced no row yet. The busy handler already
// waits out another connection's lock; this loop covers what it does not
// see (a locked table, a busy answer given without calling the handler) and
// tries again until the time-out, counted from the first attempt, is spent.
int stepWaitingOutLocks(sqlite3_stmt* stmt, int timeoutMs) {
  const auto start = std::chrono::steady_clock::now();
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (!contended(rc)) return rc;
    const auto spent = std::chrono::steady_clock::now() - start;
    // Gives up when the next pause would reach the limit. With 10 ms and instant answers the
    // pauses are 2 and 4 ms; then about 6 spent plus 8 passes 10 and the busy code is returned. A
    // time-out of 0 returns on the first contended answer.
    if (spent + pause >= std::chrono::milliseconds(timeoutMs)) return rc;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
    sqlite3_reset(stmt);  // keeps the bindings; the statement starts over
  }
}

}  // namespace

struct SqlConnection::Impl {
  sqlite3* db = nullptr;
  bool cache = false;
  // Cached statements by SQL text; a statement lent to an open cursor is
  // marked busy, and a second user of the same text gets a fresh one.
  std::map<std::string, std::shared_ptr<SqlCursor::Handle>, std::less<>> statements;
  CursorErrorHandler cursorErrorHandler;
  std::string lastError;
  int lastErrorCode = SQLITE_OK;
  int busyTimeoutMs = kDefaultBusyTimeoutMs;

  // Must run right after the failing call and before the statement is released. A later success
  // does not clear what is kept here.
  void fail() {
    lastErrorCode = db != nullptr ? sqlite3_extended_errcode(db) : SQLITE_CANTOPEN;
    lastError = describe(db);
  }

  // Statements are finalised before the connection is closed. Setting `stmt` to null matters
  // because a cursor may still share the handle: its release() and next() then see null and do
  // nothing.
  ~Impl() {
    for (auto& [sql, handle] : statements) {
      sqlite3_finalize(handle->stmt);
      handle->stmt = nullptr;
    }
    statements.clear();
    if (db != nullptr) sqlite3_close_v2(db);
  }

  // Lends out a statement marked busy, or returns null with the error kept. The cache holds at
  // most one statement per SQL text; while that one is lent, a second user of the text gets an
  // uncached one that release() finalises.
  std::shared_ptr<SqlCursor::Handle> prepare(std::string_view sql) {
    if (cache) {
      auto it = statements.find(sql);
      if (it != statements.end() && !it->second->busy) {
        it->second->busy = true;
        // A reused statement takes over the present time-out, which may have changed since it was
        // compiled.
        it->second->busyTimeoutMs = busyTimeoutMs;
        return it->second;
      }
    }
    sqlite3_stmt* stmt = nullptr;
    // The length is passed because a string_view need not end in a zero byte. Text without a
    // statement, such as a lone comment, yields SQLITE_OK with a null statement, hence the second
    // check below.
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK || stmt == nullptr) {
      fail();
      sqlite3_finalize(stmt);
      return nullptr;
    }
    auto handle = std::make_shared<SqlCursor::Handle>();
    handle->stmt = stmt;
    handle->busy = true;
    handle->busyTimeoutMs = busyTimeoutMs;
    // The text may already have an entry, the busy one passed over above. It must stay, as its
    // borrower will give it back to the cache.
    if (cache && statements.find(sql) == statements.end()) {
      handle->cached = true;
      statements.emplace(std::string(sql), handle);
    }
    return handle;
  }

  // Extra values are ignored. Placeholders beyond the values stay NULL, which holds for a reused
  // statement because release() cleared its bindings.
  bool bind(SqlCursor::Handle& h, const std::vector<SqlValue>& args) {
    int count = sqlite3_bind_parameter_count(h.stmt);
    for (int i = 0; i < count && i < static_cast<int>(args.size()); ++i) {
      if (!bindValue(h.stmt, i + 1, args[static_cast<size_t>(i)])) {
        fail();
        return false;
      }
    }
    return true;
  }

  // Walks the statement's placeholders rather than the map, so entries the SQL does not mention
  // are ignored. A name used twice in the SQL has one index and is bound once.
  bool bind(SqlCursor::Handle& h, const SqlParams& params) {
    int count = sqlite3_bind_parameter_count(h.stmt);
    for (int i = 1; i <= count; ++i) {
      const char* name = sqlite3_bind_parameter_name(h.stmt, i);
      if (name == nullptr) continue;
      // Placeholder names carry their prefix character (":", "@" or "$").
      auto it = params.find(std::string_view(name + 1));
      if (it == params.end()) continue;
      if (!bindValue(h.stmt, i, it->second)) {
        fail();
        return false;
      }
    }
    return true;
  }

  template <typename Args>
  bool update(std::string_view sql, const Args& args) {
    gUpdates.fetch_add(1, std::memory_order_relaxed);
    if (beginsTransaction(sql)) gTransactions.fetch_add(1, std::memory_order_relaxed);
    auto h = prepare(sql);
    if (!h) return false;
    bool ok = bind(*h, args);
    if (ok) {
      // Only the first step may be retried: a retry resets the statement, which after a row would
      // run it again from the start. Rows an update yields are stepped over and dropped.
      int rc = stepWaitingOutLocks(h->stmt, busyTimeoutMs);
      while (rc == SQLITE_ROW) rc = sqlite3_step(h->stmt);
      if (rc != SQLITE_DONE) {
        fail();
        ok = false;
      }
    }
    h->release();
    return ok;
  }

  template <typename Args>
  std::optional<SqlCursor> query(std::string_view sql, const Args& args) {
    gQueries.fetch_add(1, std::memory_order_relaxed);
    auto h = prepare(sql);
    if (!h) return std::nullopt;
    if (!bind(*h, args)) {
      h->release();
      return std::nullopt;
    }
    SqlCursor::ErrorHandler onError;
    if (cursorErrorHandler) {
      // The closure owns copies of the handler and the SQL text, since the cursor can outlive the
      // caller's string_view. A handler set later does not reach cursors already made.
      onError = [handler = cursorErrorHandler, text = std::string(sql)](
                    int code, const std::string& e) { handler(text, code, e); };
    }
    return SqlCursor(std::move(h), std::move(onError));
  }
};

// Resetting also ends the statement's hold on its read lock, which would otherwise last while the
// statement sits in the cache. Clearing the bindings keeps old values out of the next use. A
// second call on a finalised statement does nothing.
void SqlCursor::Handle::release() {
  if (stmt == nullptr) return;
  if (cached) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    busy = false;
  } else {
    sqlite3_finalize(stmt);
    stmt = nullptr;
  }
}

SqlConnection::SqlConnection() : impl_(std::make_unique<Impl>()) {}
SqlConnection::~SqlConnection() = default;

// SQLite usually hands back a connection even when opening fails, so the message can be read from
// it; destroying `c` then closes it. NOMUTEX leaves out SQLite's own locking, which is why one
// connection must not be used by two threads at once.
std::unique_ptr<SqlConnection> SqlConnection::open(const std::string& path, std::string& error,
                                                   int* code) {
  std::unique_ptr<SqlConnection> c(new SqlConnection());
  int rc =
      sqlite3_open_v2(path.c_str(), &c->impl_->db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (code) *code = rc;
  if (rc != SQLITE_OK) {
    error = describe(c->impl_->db);
    return nullptr;
  }
  // A second process (support tools, an older instance quitting) may hold
  // the file briefly; wait for it instead of failing at once.
  sqlite3_busy_timeout(c->impl_->db, c->impl_->busyTimeoutMs);
  // From here on SQLite's calls return extended codes, so comparisons with primary codes have to
  // mask the low byte first.
  sqlite3_extended_result_codes(c->impl_->db, 1);
  sqlite3_commit_hook(c->impl_->db, countCommit, nullptr);
  return c;
}

// Negative values become 0, meaning no waiting. A cursor already made keeps the old time-out for
// its own retry loop, though SQLite's busy handler changes at once.
void SqlConnection::setBusyTimeout(int milliseconds) {
  impl_->busyTimeoutMs = std::max(0, milliseconds);
  sqlite3_busy_timeout(impl_->db, impl_->busyTimeoutMs);
}

int SqlConnection::busyTimeout() const { return impl_->busyTimeoutMs; }

bool SqlConnection::isDamage(int code) {
  switch (code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return true;
    default:
      return false;
  }
}

// Extended variants count too: SQLITE_IOERR_READ is 266, and 266 & 0xff gives 10, SQLITE_IOERR.
bool SqlConnection::isStorageFailure(int code) {
  switch (code & 0xff) {
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
      return true;
    default:
      return false;
  }
}

bool SqlConnection::isContention(int code) { return contended(code); }

// Switching it off stops lookups and additions; statements already kept stay until the connection
// is destroyed.
void SqlConnection::setShouldCacheStatements(bool cache) { impl_->cache = cache; }
bool SqlConnection::shouldCacheStatements() const { return impl_->cache; }

bool SqlConnection::executeUpdate(std::string_view sql, const std::vector<SqlValue>& args) {
  return impl_->update(sql, args);
}
bool SqlConnection::executeUpdate(std::string_view sql, const SqlParams& params) {
  return impl_->update(sql, params);
}
std::optional<SqlCursor> SqlConnection::executeQuery(std::string_view sql,
                                                     const std::vector<SqlValue>& args) {
  return impl_->query(sql, args);
}
std::optional<SqlCursor> SqlConnection::executeQuery(std::string_view sql,
                                                     const SqlParams& params) {
  return impl_->query(sql, params);
}

void SqlConnection::setCursorErrorHandler(CursorErrorHandler h) {
  impl_->cursorErrorHandler = std::move(h);
}

int SqlConnection::lastErrorCode() const { return impl_->lastErrorCode; }
std::string SqlConnection::lastErrorDescription() const { return impl_->lastError; }
int64_t SqlConnection::changes() const { return sqlite3_changes64(impl_->db); }
// SQLite leaves autocommit mode between BEGIN and COMMIT or ROLLBACK. Some errors, such as a full
// disk, can make it roll back by itself, and this then turns false without a ROLLBACK from the
// caller.
bool SqlConnection::inTransaction() const { return sqlite3_get_autocommit(impl_->db) == 0; }

StoreCounters storeCounters() {
  StoreCounters c;
  c.commits = gCommits.load(std::memory_order_relaxed);
  c.transactions = gTransactions.load(std::memory_order_relaxed);
  c.updates = gUpdates.load(std::memory_order_relaxed);
  c.queries = gQueries.load(std::memory_order_relaxed);
  return c;
}

// ---- SqlCursor ----

SqlCursor::SqlCursor(std::shared_ptr<Handle> handle, ErrorHandler onError)
    : handle_(std::move(handle)), onError_(std::move(onError)) {}
SqlCursor::SqlCursor(SqlCursor&&) noexcept = default;
SqlCursor& SqlCursor::operator=(SqlCursor&& other) noexcept {
  if (this != &other) {
    // The cursor's own statement goes back first, or a cached one would stay marked busy for good.
    // The moved-from cursor is left without a handle, so its destructor releases nothing.
    close();
    handle_ = std::move(other.handle_);
    onError_ = std::move(other.onError_);
    done_ = other.done_;
    started_ = other.started_;
  }
  return *this;
}
SqlCursor::~SqlCursor() { close(); }

bool SqlCursor::next() {
  // `done_` keeps a finished cursor finished: stepping an SQLite statement again after its end
  // would restart the query.
  if (!handle_ || handle_->stmt == nullptr || done_) return false;
  // The first step takes the read lock: wait out another connection there.
  const int rc = started_ ? sqlite3_step(handle_->stmt)
                          : stepWaitingOutLocks(handle_->stmt, handle_->busyTimeoutMs);
  started_ = true;
  if (rc == SQLITE_ROW) return true;
  done_ = true;
  // The cursor has no link to its SqlConnection, so the database is reached through the statement.
  if (rc != SQLITE_DONE && onError_) {
    sqlite3* db = sqlite3_db_handle(handle_->stmt);
    onError_(sqlite3_extended_errcode(db), describe(db));
  }
  return false;
}

void SqlCursor::close() {
  if (handle_) {
    handle_->release();
    handle_.reset();
  }
}

int SqlCursor::columnCount() const {
  return handle_ && handle_->stmt ? sqlite3_column_count(handle_->stmt) : 0;
}

// Compares without regard to ASCII case, and the first match wins. The check for the closing zero
// rejects longer names: "name" agrees with the first four characters of "name_x", but '_' follows.
int SqlCursor::columnIndex(std::string_view name) const {
  int n = columnCount();
  for (int i = 0; i < n; ++i) {
    const char* c = sqlite3_column_name(handle_->stmt, i);
    if (c != nullptr && sqlite3_strnicmp(c, name.data(), static_cast<int>(name.size())) == 0 &&
        c[name.size()] == '\0')
      return i;
  }
  return -1;
}

// A column out of range counts as NULL, including the -1 of columnIndex(), so textFor() with an
// unknown name gives an empty text.
bool SqlCursor::isNull(int column) const {
  if (column < 0 || column >= columnCount()) return true;
  return sqlite3_column_type(handle_->stmt, column) == SQLITE_NULL;
}

int64_t SqlCursor::int64At(int column) const {
  if (column < 0 || column >= columnCount()) return 0;
  return sqlite3_column_int64(handle_->stmt, column);
}

// Keeps the low 32 bits: 4294967301 (2^32 + 5) comes out as 5.
int32_t SqlCursor::int32At(int column) const { return static_cast<int32_t>(int64At(column)); }

double SqlCursor::doubleAt(int column) const {
  if (column < 0 || column >= columnCount()) return 0;
  return sqlite3_column_double(handle_->stmt, column);
}

std::string SqlCursor::textAt(int column) const { return optionalTextAt(column).value_or(""); }

std::optional<std::string> SqlCursor::optionalTextAt(int column) const {
  if (isNull(column)) return std::nullopt;
  const auto* text = sqlite3_column_text(handle_->stmt, column);
  // The size is asked after the text, because reading the text may convert the value and change
  // its length. Using the size keeps zero bytes inside a text.
  int size = sqlite3_column_bytes(handle_->stmt, column);
  if (text == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
}

std::vector<uint8_t> SqlCursor::blobAt(int column) const {
  if (isNull(column)) return {};
  const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(handle_->stmt, column));
  int size = sqlite3_column_bytes(handle_->stmt, column);
  // SQLite gives a null pointer for a blob of length zero.
  if (data == nullptr) return {};
  return std::vector<uint8_t>(data, data + size);
}

}  // namespace vx
