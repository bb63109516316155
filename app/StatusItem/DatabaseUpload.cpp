#include "app/StatusItem/DatabaseUpload.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "foundation/base/Log.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

bool exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    VXLogError("%@: %@", sql, error ? error : "?");
    sqlite3_free(error);
    return false;
  }
  return true;
}

bool readAll(const std::string& path, std::string& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Creates `path` empty and private (0600), failing when it exists: VACUUM
// INTO fills an empty file and keeps its mode.
bool createPrivateEmptyFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Writes the database open on `db` into the empty file `to`: the content as
// the database shows it, without free pages.
bool vacuumInto(sqlite3* db, const std::string& to) {
  sqlite3_stmt* stmt = nullptr;
  const bool ok = sqlite3_prepare_v2(db, "VACUUM INTO ?", -1, &stmt, nullptr) == SQLITE_OK &&
                  sqlite3_bind_text(stmt, 1, to.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
                  sqlite3_step(stmt) == SQLITE_DONE;
  sqlite3_finalize(stmt);
  return ok;
}

// A first copy of the database at `source` in `work`, read through SQLite so
// that what a write-ahead log still holds is included.
bool copyThroughSqlite(const std::string& source, const std::string& work) {
  sqlite3* db = nullptr;
  const bool opened =
      sqlite3_open_v2(source.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
  const bool ok = opened && createPrivateEmptyFile(work) && vacuumInto(db, work);
  sqlite3_close(db);
  return ok;
}

// Empties the secret keys and columns of the copy at `work` and rewrites it
// into `out`, so no freed page keeps an old value.
bool scrub(const std::string& work, const std::string& out) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(work.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  const bool ok = exec(db, "PRAGMA secure_delete = ON") &&
                  exec(db,
                       "UPDATE nd_global_setting SET value = '' WHERE key IN "
                       "('accessToken', 'refreshToken')") &&
                  exec(db, "UPDATE nd_user_setting_info SET proxy_password = ''") &&
                  createPrivateEmptyFile(out) && vacuumInto(db, out);
  sqlite3_close(db);
  return ok;
}

}  // namespace

int32_t writeScrubbedDatabaseCopy(const std::string& dbPath, const std::string& outPath,
                                  const std::vector<std::string>& secrets) {
  std::error_code ec;
  fs::remove(outPath, ec);
  const std::string work = outPath + ".work";
  fs::remove(work, ec);
  const bool copied = copyThroughSqlite(dbPath, work);
  const bool ok = copied && scrub(work, outPath);
  fs::remove(work, ec);
  for (const char* side : {"-journal", "-wal", "-shm"}) fs::remove(work + side, ec);
  std::string data;
  bool clean = ok && readAll(outPath, data);
  for (const auto& secret : secrets) {
    // A very short value is found in any SQLite file (a table name holds
    // it); those are only emptied, not searched for.
    if (secret.size() < kMinSearchedSecretLength) continue;
    if (clean && data.find(secret) != std::string::npos) clean = false;
  }
  if (!clean) {
    fs::remove(outPath, ec);
    VXLogError("数据库副本无法清除敏感信息，不上传");
    return kQVDBScrubFailed;
  }
  return kQVSuccess;
}

int32_t uploadScrubbedDatabase(MovariAPIClient& client, const std::string& dbPath,
                               uint64_t limitBytes, const std::vector<std::string>& secrets) {
  std::error_code ec;
  const auto size = fs::file_size(dbPath, ec);
  if (ec || (limitBytes != 0 && size >= limitBytes)) return kQVNotFound;
  char dir[] = "/tmp/vx-dbupload.XXXXXX";
  if (!mkdtemp(dir)) return kQVDBScrubFailed;
  const std::string out = std::string(dir) + "/movari.db";
  int32_t rc = writeScrubbedDatabaseCopy(dbPath, out, secrets);
  if (rc == kQVSuccess) {
    std::string data;
    rc = readAll(out, data) ? client.sendFeedbackSync(kDBFeedbackType, kDBFeedbackDescription,
                                                      kDBFeedbackFileName, data)
                            : kQVDBScrubFailed;
  }
  fs::remove_all(dir, ec);
  return rc;
}

}  // namespace vx
