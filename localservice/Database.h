// The service's SQLite connection and a small prepared-statement wrapper.
//
// One connection serves every worker thread; each store operation takes the
// connection's lock for its whole unit (see lock()), so statements of
// different requests never interleave inside a unit. Values are always bound,
// never spliced into SQL.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace movari::local {

class Database {
 public:
  Database() = default;
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens (creating) the file at `path`, or an in-memory database when the
  // path is empty, and creates the schema. False with `error` set on failure.
  bool open(const std::string& path, std::string& error);
  void close();

  // Held by a store operation for its whole unit of work.
  std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(mutex_); }

  // Runs SQL without parameters (schema, transactions). False on failure.
  bool exec(const char* sql);
  sqlite3* handle() const { return db_; }

 private:
  bool createSchema();

  sqlite3* db_ = nullptr;
  std::recursive_mutex mutex_;
};

// A prepared statement with 1-based binds and 0-based column reads. A
// statement that failed to prepare reports false from every step().
class Statement {
 public:
  Statement(Database& db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, int64_t value);
  Statement& bind(int index, const std::string& value);
  Statement& bindBlob(int index, const std::string& bytes);
  Statement& bindNull(int index);

  // Steps once: true while a row is available.
  bool step();
  // Steps to the end: true when the statement completed without error.
  bool run();

  int64_t int64(int column) const;
  std::string text(int column) const;
  std::string blob(int column) const;
  bool isNull(int column) const;
  // Rows changed by the last run().
  int changes() const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace movari::local
