#include "app/StatusItem/DatabaseUpload.h"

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

// Empties the secret keys and columns of the copy at `work` and rewrites it
// into `out`.
bool scrub(const std::string& work, const std::string& out) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(work.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  bool ok = exec(db, "PRAGMA secure_delete = ON") &&
            exec(db,
                 "UPDATE nd_global_setting SET value = '' WHERE key IN "
                 "('accessToken', 'refreshToken')") &&
            exec(db, "UPDATE nd_user_setting_info SET proxy_password = ''");
  if (ok) {
    sqlite3_stmt* stmt = nullptr;
    ok = sqlite3_prepare_v2(db, "VACUUM INTO ?", -1, &stmt, nullptr) == SQLITE_OK &&
         sqlite3_bind_text(stmt, 1, out.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
         sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_finalize(stmt);
  }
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
  // Only the main file is copied: a journal or WAL beside it may still hold
  // old pages, secrets included.
  if (!fs::copy_file(dbPath, work, fs::copy_options::overwrite_existing, ec)) {
    return kQVDBScrubFailed;
  }
  fs::permissions(work, fs::perms::owner_read | fs::perms::owner_write, ec);
  const bool ok = scrub(work, outPath);
  fs::remove(work, ec);
  fs::remove(work + "-journal", ec);
  std::string data;
  bool clean = ok && readAll(outPath, data);
  for (const auto& secret : secrets) {
    if (clean && !secret.empty() && data.find(secret) != std::string::npos) clean = false;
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
