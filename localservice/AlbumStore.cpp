/*
 * Keeps the album's records in the photos table and answers lookups, listings and change queries
 * on it. Each method takes the database lock before it prepares a statement and holds it until the
 * result is read. Reads of whole records share one column list and one row converter. Adding and
 * deleting stamp the modification time from the service clock, and the change listing orders by
 * that stamp, so any new kind of update has to set it too or clients will not see the change.
 */
#include "localservice/AlbumStore.h"

#include <sqlite3.h>

namespace movari::local {

namespace {

// The column order is tied to the indexes in rowOf, so change both together. The trailing space
// lets a WHERE clause be appended directly.
constexpr const char* kSelect =
    "SELECT id, account_id, file_id, version, name, size, capture_ms, file_type, status, "
    "modified_ms, ukey FROM photos ";

PhotoRecord rowOf(const Statement& s) {
  PhotoRecord p;
  p.id = s.int64(0);
  p.spaceID = s.int64(1);
  p.fileID = s.int64(2);
  p.version = s.int64(3);
  p.name = s.text(4);
  p.size = s.int64(5);
  p.captureMs = s.int64(6);
  p.fileType = static_cast<int32_t>(s.int64(7));
  p.status = static_cast<int32_t>(s.int64(8));
  p.modifiedMs = s.int64(9);
  p.ukey = s.text(10);
  return p;
}

std::vector<PhotoRecord> rows(Statement& s) {
  std::vector<PhotoRecord> out;
  while (s.step()) out.push_back(rowOf(s));
  return out;
}

}  // namespace

// A new row is live and stamped with the current time, whatever status and modification time the
// record carries. Status is a literal in the SQL, so parameter 8 is already the time.
int64_t AlbumStore::add(const PhotoRecord& r) {
  auto guard = db_.lock();
  Statement s(db_,
              "INSERT INTO photos(account_id, file_id, version, name, size, capture_ms, "
              "file_type, status, modified_ms, ukey) VALUES(?, ?, ?, ?, ?, ?, ?, 0, ?, ?)");
  if (!s.bind(1, r.spaceID)
           .bind(2, r.fileID)
           .bind(3, r.version)
           .bind(4, r.name)
           .bind(5, r.size)
           .bind(6, r.captureMs)
           .bind(7, r.fileType)
           .bind(8, clock_.nowMs())
           .bind(9, r.ukey)
           .run()) {
    return 0;
  }
  // SQLite keeps this value per connection, so it must be read under the same lock as the insert;
  // another insert in between would replace it.
  return sqlite3_last_insert_rowid(db_.handle());
}

std::optional<PhotoRecord> AlbumStore::byKey(int64_t accountID, const std::string& ukey) const {
  auto guard = db_.lock();
  Statement s(db_, (std::string(kSelect) +
                    "WHERE account_id = ? AND ukey = ? AND status = 0 ORDER BY id LIMIT 1")
                       .c_str());
  if (!s.bind(1, accountID).bind(2, ukey).step()) return std::nullopt;
  return rowOf(s);
}

std::optional<PhotoRecord> AlbumStore::byFile(int64_t accountID, int64_t fileID) const {
  auto guard = db_.lock();
  Statement s(db_, (std::string(kSelect) +
                    "WHERE account_id = ? AND file_id = ? AND status = 0 ORDER BY id LIMIT 1")
                       .c_str());
  if (!s.bind(1, accountID).bind(2, fileID).step()) return std::nullopt;
  return rowOf(s);
}

bool AlbumStore::markDeleted(int64_t accountID, int64_t photoID) {
  auto guard = db_.lock();
  Statement s(db_, "UPDATE photos SET status = 1, modified_ms = ? WHERE account_id = ? AND id = ?");
  // An UPDATE that matches no row still succeeds, so the change count tells whether the asset
  // exists for this account. Only the row is marked; the stored file is not touched here.
  return s.bind(1, clock_.nowMs()).bind(2, accountID).bind(3, photoID).run() && s.changes() > 0;
}

std::vector<PhotoRecord> AlbumStore::list(int64_t accountID, int64_t fromMs, int32_t fileType,
                                          int64_t limit) const {
  auto guard = db_.lock();
  Statement s(
      db_, (std::string(kSelect) + "WHERE account_id = ? AND status = 0 AND capture_ms >= ? "
                                   "AND (? = 0 OR file_type = ?) ORDER BY capture_ms, id LIMIT ?")
               .c_str());
  // Each question mark takes its own value, so the file type is bound twice: once for the "any"
  // test and once for the comparison.
  s.bind(1, accountID).bind(2, fromMs).bind(3, fileType).bind(4, fileType).bind(5, limit);
  return rows(s);
}

// Pages by the pair of time and identifier. With rows (5000, 3), (5000, 7) and (6000, 2), a lower
// bound of 5000 and cursor 3 give 7 and then 2: the later time wins although 2 is below the
// cursor.
std::vector<PhotoRecord> AlbumStore::changes(int64_t accountID, int64_t lowerMs, int64_t upperMs,
                                             int64_t cursorID, int32_t fileType, int64_t limit,
                                             bool& hasMore) const {
  auto guard = db_.lock();
  Statement s(db_, (std::string(kSelect) +
                    "WHERE account_id = ? AND (modified_ms > ? OR (modified_ms = ? AND id > ?)) "
                    "AND (? = 0 OR modified_ms <= ?) AND (? = 0 OR file_type = ?) "
                    "ORDER BY modified_ms, id LIMIT ?")
                       .c_str());
  s.bind(1, accountID)
      .bind(2, lowerMs)
      .bind(3, lowerMs)
      .bind(4, cursorID)
      .bind(5, upperMs)
      .bind(6, upperMs)
      .bind(7, fileType)
      .bind(8, fileType)
      .bind(9, limit + 1);
  std::vector<PhotoRecord> out = rows(s);
  hasMore = static_cast<int64_t>(out.size()) > limit;
  if (hasMore) out.resize(static_cast<size_t>(limit));
  return out;
}

int64_t AlbumStore::lastModified(int64_t accountID) const {
  auto guard = db_.lock();
  // MAX over no rows is NULL, which COALESCE turns into 0. Deleted rows count, so a deletion moves
  // this time as well.
  Statement s(db_, "SELECT COALESCE(MAX(modified_ms), 0) FROM photos WHERE account_id = ?");
  return s.bind(1, accountID).step() ? s.int64(0) : 0;
}

std::vector<std::string> AlbumStore::keys(int64_t accountID) const {
  auto guard = db_.lock();
  Statement s(db_, "SELECT ukey FROM photos WHERE account_id = ? AND status = 0 ORDER BY id");
  s.bind(1, accountID);
  std::vector<std::string> out;
  while (s.step()) out.push_back(s.text(0));
  return out;
}

}  // namespace movari::local
