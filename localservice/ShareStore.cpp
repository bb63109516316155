/*
 * Keeps shares, their items and posts in SQLite tables. create() writes a share and its items in
 * one transaction; byID(), byToken() and list() all come through read(), which hides closed shares
 * and adds the items. The queries and updates take the database lock themselves, and
 * createSchema() has to run before them.
 */
#include "localservice/ShareStore.h"

#include "localservice/Crypto.h"

namespace movari::local {

bool ShareStore::createSchema() {
  return db_.exec(R"sql(
CREATE TABLE IF NOT EXISTS fs_shares(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  space_id INTEGER NOT NULL,
  owner_id INTEGER NOT NULL,
  token TEXT NOT NULL UNIQUE,
  password TEXT NOT NULL,
  name TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  modified_ms INTEGER NOT NULL,
  download_count INTEGER NOT NULL DEFAULT 0,
  closed INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS fs_share_items(
  share_id INTEGER NOT NULL,
  position INTEGER NOT NULL,
  resource_id INTEGER NOT NULL,
  is_folder INTEGER NOT NULL,
  PRIMARY KEY(share_id, position));
CREATE TABLE IF NOT EXISTS fs_posts(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL,
  content TEXT NOT NULL,
  url TEXT NOT NULL,
  scope TEXT NOT NULL,
  time_ms INTEGER NOT NULL);
)sql");
}

// Returns 0 when a step fails; real IDs start at 1. The ROLLBACK after a failed insert keeps a
// share without its full item list out of the table.
int64_t ShareStore::create(int64_t spaceID, int64_t ownerID, const std::string& name,
                           const std::vector<ShareItem>& items, const std::string& password) {
  auto guard = db_.lock();
  if (!db_.exec("BEGIN IMMEDIATE")) return 0;
  const int64_t now = clock_.nowMs();
  Statement s(db_,
              "INSERT INTO fs_shares(space_id, owner_id, token, password, name, created_ms, "
              "modified_ms) VALUES(?, ?, ?, ?, ?, ?, ?)");
  if (!s.bind(1, spaceID)
           .bind(2, ownerID)
           .bind(3, crypto::randomHex(16))
           .bind(4, password)
           .bind(5, name)
           .bind(6, now)
           .bind(7, now)
           .run()) {
    db_.exec("ROLLBACK");
    return 0;
  }
  // Read before the items go in, because each of their inserts changes the last row ID as well.
  const int64_t id = sqlite3_last_insert_rowid(db_.handle());
  for (size_t i = 0; i < items.size(); ++i) {
    Statement it(db_,
                 "INSERT INTO fs_share_items(share_id, position, resource_id, is_folder) "
                 "VALUES(?, ?, ?, ?)");
    if (!it.bind(1, id)
             .bind(2, static_cast<int64_t>(i))
             .bind(3, items[i].resourceID)
             .bind(4, static_cast<int64_t>(items[i].isFolder))
             .run()) {
      db_.exec("ROLLBACK");
      return 0;
    }
  }
  return db_.exec("COMMIT") ? id : 0;
}

// Takes no lock: read() calls it while holding its own guard.
std::vector<ShareItem> ShareStore::itemsOf(int64_t id) const {
  Statement s(db_,
              "SELECT resource_id, is_folder FROM fs_share_items WHERE share_id = ? ORDER BY "
              "position");
  s.bind(1, id);
  std::vector<ShareItem> out;
  while (s.step()) out.push_back({s.int64(0), s.int64(1) != 0});
  return out;
}

// The condition in where is pasted into the SQL, so it must be fixed text with one placeholder;
// the value itself is bound. An empty token selects the ID for binding: byID(7) gives "closed = 0
// AND id = ?" with 7 bound.
std::optional<ShareRecord> ShareStore::read(const char* where, int64_t id,
                                            const std::string& token) const {
  auto guard = db_.lock();
  const std::string sql =
      std::string(
          "SELECT id, space_id, owner_id, token, password, name, created_ms, modified_ms, "
          "download_count FROM fs_shares WHERE closed = 0 AND ") +
      where;
  Statement s(db_, sql.c_str());
  if (token.empty()) {
    s.bind(1, id);
  } else {
    s.bind(1, token);
  }
  if (!s.step()) return std::nullopt;
  ShareRecord r;
  // Column numbers follow the order of the SELECT list above.
  r.id = s.int64(0);
  r.spaceID = s.int64(1);
  r.ownerID = s.int64(2);
  r.token = s.text(3);
  r.password = s.text(4);
  r.name = s.text(5);
  r.createdMs = s.int64(6);
  r.modifiedMs = s.int64(7);
  r.downloadCount = s.int64(8);
  r.items = itemsOf(r.id);
  return r;
}

std::optional<ShareRecord> ShareStore::byID(int64_t id) const { return read("id = ?", id, {}); }

std::optional<ShareRecord> ShareStore::byToken(const std::string& token) const {
  // read() would take an empty token as a lookup by ID and bind 0 to the token condition.
  if (token.empty()) return std::nullopt;
  return read("token = ?", 0, token);
}

// IDs are collected under the lock and each share is read after it is released. One closed in
// between comes back empty from byID() and is left out.
std::vector<ShareRecord> ShareStore::list(int64_t spaceID, int64_t ownerID) const {
  std::vector<int64_t> ids;
  {
    auto guard = db_.lock();
    Statement s(db_,
                "SELECT id FROM fs_shares WHERE space_id = ? AND owner_id = ? AND closed = 0 "
                "ORDER BY id");
    s.bind(1, spaceID).bind(2, ownerID);
    while (s.step()) ids.push_back(s.int64(0));
  }
  std::vector<ShareRecord> out;
  for (int64_t id : ids) {
    if (auto r = byID(id)) out.push_back(std::move(*r));
  }
  return out;
}

// The WHERE clause does the checks: an unknown ID, another owner or a share already closed changes
// no row, so changes() is 0 and the answer false.
bool ShareStore::close(int64_t id, int64_t ownerID) {
  auto guard = db_.lock();
  Statement s(db_,
              "UPDATE fs_shares SET closed = 1, modified_ms = ? WHERE id = ? AND owner_id = ? AND "
              "closed = 0");
  return s.bind(1, clock_.nowMs()).bind(2, id).bind(3, ownerID).run() && s.changes() == 1;
}

// Adding inside the UPDATE keeps parallel downloads from losing a count. An unknown ID changes
// nothing.
void ShareStore::countDownload(int64_t id) {
  auto guard = db_.lock();
  Statement s(db_, "UPDATE fs_shares SET download_count = download_count + 1 WHERE id = ?");
  s.bind(1, id).run();
}

bool ShareStore::addPost(int64_t accountID, const std::string& content, const std::string& url,
                         const std::string& scope) {
  auto guard = db_.lock();
  Statement s(
      db_, "INSERT INTO fs_posts(account_id, content, url, scope, time_ms) VALUES(?, ?, ?, ?, ?)");
  return s.bind(1, accountID)
      .bind(2, content)
      .bind(3, url)
      .bind(4, scope)
      .bind(5, clock_.nowMs())
      .run();
}

}  // namespace movari::local
