/*
 * Opens the SQLite connection, prepares its schema in one transaction and wraps prepared
 * statements. Database methods that touch the connection take the recursive mutex themselves, so
 * they can call one another and also run inside a unit that already holds lock(). Statement takes
 * no lock: its user holds lock() from preparing it until the last column is read. The usual order
 * is construct, bind, then either step() with column reads or run().
 */
#include "localservice/Database.h"

#include <sys/stat.h>

#include "localservice/FamilySchema.h"

namespace movari::local {

namespace {

// Version 1 of the service's own schema. Account identifiers start at 10001
// and are shared with team spaces, as the service's space identifiers are.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS accounts(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL,
  password_salt BLOB NOT NULL,
  password_hash BLOB NOT NULL,
  max_quota INTEGER NOT NULL,
  current_quota INTEGER NOT NULL,
  recycle_quota INTEGER NOT NULL,
  created_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS tokens(
  digest TEXT PRIMARY KEY,
  kind INTEGER NOT NULL,
  account_id INTEGER NOT NULL,
  client_id TEXT NOT NULL,
  scope TEXT,
  issued_ms INTEGER NOT NULL,
  expires_ms INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS tokens_account ON tokens(account_id, kind);
CREATE TABLE IF NOT EXISTS auth_codes(
  digest TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL,
  expires_ms INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS plugins(
  account_id INTEGER NOT NULL,
  plugin_type INTEGER NOT NULL,
  plugin_name TEXT NOT NULL,
  space_id INTEGER NOT NULL,
  status INTEGER NOT NULL,
  features TEXT,
  PRIMARY KEY(account_id, plugin_type));
CREATE TABLE IF NOT EXISTS usage_marks(
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL,
  mark INTEGER NOT NULL,
  client_type TEXT,
  time_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS feedback(
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL,
  fb_type TEXT,
  description TEXT,
  version TEXT,
  file_name TEXT,
  data BLOB,
  time_ms INTEGER NOT NULL);
INSERT OR IGNORE INTO meta(key, value) VALUES('schemaVersion', '1');
INSERT INTO sqlite_sequence(name, seq)
  SELECT 'accounts', 10000 WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'accounts');
)sql";

}  // namespace

Database::~Database() { close(); }

bool Database::open(const std::string& path, std::string& error) {
  auto guard = lock();
  // Opening again replaces the earlier connection; an in-memory database is lost with it.
  close();
  const std::string target = path.empty() ? std::string(":memory:") : path;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(target.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. It carries the message, so the
    // text is read before close() releases it.
    error =
        "cannot open the database " + target + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
    close();
    return false;
  }
  // The file holds password hashes and feature settings: owner only.
  if (!path.empty()) ::chmod(path.c_str(), 0600);
  // A lock held by another connection is waited for up to 5 seconds before a statement fails as
  // busy.
  sqlite3_busy_timeout(db_, 5000);
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=NORMAL");
  if (!createSchema()) {
    error = std::string("cannot create the schema: ") + sqlite3_errmsg(db_);
    close();
    return false;
  }
  return true;
}

void Database::close() {
  auto guard = lock();
  if (db_) {
    // The v2 close lets a Statement that is still alive be finalized later; SQLite frees the
    // connection after the last one.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

bool Database::exec(const char* sql) {
  auto guard = lock();
  return db_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The chain stops at the first failure with the transaction still open; open() then closes the
// connection, which rolls it back. Running this on an existing file keeps its rows, since the
// tables, the version row and the account sequence are only created when absent.
bool Database::createSchema() {
  // AUTOINCREMENT creates sqlite_sequence with the first such table, so the
  // seeding insert at the end of the script finds it.
  return exec("BEGIN") && exec(kSchema) && exec(kFamilySchema) && exec("COMMIT");
}

// When there is no connection or the SQL does not compile, stmt_ stays null: binds do nothing, and
// step() and run() return false. Only the first statement in the text is prepared.
Statement::Statement(Database& db, const char* sql) : db_(db.handle()) {
  if (db_) sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr);
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, int64_t value) {
  if (stmt_) sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::bind(int index, const std::string& value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so a temporary string may be
  // bound.
  if (stmt_)
    sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bindBlob(int index, const std::string& bytes) {
  // An empty string is bound as a zero-length blob, not as NULL, so it satisfies a NOT NULL
  // column.
  if (stmt_)
    sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bindNull(int index) {
  if (stmt_) sqlite3_bind_null(stmt_, index);
  return *this;
}

// False means either the end of the rows or an error; use run() where the two must be told apart.
bool Statement::step() { return stmt_ && sqlite3_step(stmt_) == SQLITE_ROW; }

bool Statement::run() {
  if (!stmt_) return false;
  int rc;
  while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
  }
  return rc == SQLITE_DONE;
}

// The column readers need a current row, so call them only after step() returned true. NULL reads
// as 0 here.
int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::text(int column) const {
  // The text is fetched before its byte count because fetching may convert the value. Using the
  // count keeps embedded NUL bytes; NULL gives an empty string, which isNull() can tell apart.
  const auto* p = sqlite3_column_text(stmt_, column);
  return p ? std::string(reinterpret_cast<const char*>(p),
                         static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
           : std::string();
}

std::string Statement::blob(int column) const {
  const void* p = sqlite3_column_blob(stmt_, column);
  return p ? std::string(static_cast<const char*>(p),
                         static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
           : std::string();
}

bool Statement::isNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

// SQLite keeps this count per connection, so read it before another statement changes rows, within
// the same lock() unit.
int Statement::changes() const { return db_ ? sqlite3_changes(db_) : 0; }

}  // namespace movari::local
