/*
 * Keeps backup sources, snapshots and resources in three SQLite tables and limits access by
 * putting the account into the SQL. Sources carry the account; snapshots reach it by joining their
 * source, and resources by joining through their snapshot. Each method takes the database lock
 * first and holds it until it returns. Failure is told by the return value: 0 for a new
 * identifier, false, an empty list or nothing. A source's size grows with each snapshot added to
 * it.
 */
#include "localservice/BackupStore.h"

#include <sqlite3.h>

#include "localservice/GroupStore.h"

namespace movari::local {

namespace {

// The column order is tied to the indexes in rowOf(), so change both together. The trailing space
// lets callers append their WHERE clause directly.
constexpr const char* kSelect =
    "SELECT id, account_id, name, path, mode, status, computer_name, disk_serial, size "
    "FROM backup_sources ";

BackupSourceRecord rowOf(const Statement& s) {
  return BackupSourceRecord{s.int64(0), s.int64(1), s.text(2), s.text(3), s.int64(4),
                            s.int64(5), s.text(6),  s.text(7), s.int64(8)};
}

}  // namespace

// Ignores the identifier in the record and returns the newly allocated one, or 0 when nothing was
// stored.
int64_t BackupStore::create(const BackupSourceRecord& r) {
  auto guard = db_.lock();
  if (!db_.exec("BEGIN IMMEDIATE")) return 0;
  // Allocated inside the transaction, so a failed insert also rolls back what the allocation wrote
  // to this database.
  const int64_t id = allocateSpaceID(db_);
  Statement s(db_,
              "INSERT INTO backup_sources(id, account_id, name, path, mode, status, "
              "computer_name, disk_serial, size, created_ms) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  // An identifier of 0 means the allocation failed; the short circuit then skips the insert and
  // goes straight to the rollback.
  if (id == 0 || !s.bind(1, id)
                      .bind(2, r.accountID)
                      .bind(3, r.name)
                      .bind(4, r.path)
                      .bind(5, r.mode)
                      .bind(6, r.status)
                      .bind(7, r.computerName)
                      .bind(8, r.diskSerial)
                      .bind(9, r.size)
                      .bind(10, clock_.nowMs())
                      .run()) {
    db_.exec("ROLLBACK");
    return 0;
  }
  return db_.exec("COMMIT") ? id : 0;
}

// Name, path and mode are always overwritten, while an absent status keeps the stored one: NULL is
// bound and COALESCE falls back to the column.
bool BackupStore::update(int64_t accountID, int64_t id, const std::string& name,
                         const std::string& path, int64_t mode, std::optional<int64_t> status) {
  auto guard = db_.lock();
  Statement s(
      db_,
      "UPDATE backup_sources SET name = ?, path = ?, mode = ?, status = COALESCE(?, status) "
      "WHERE account_id = ? AND id = ?");
  s.bind(1, name).bind(2, path).bind(3, mode);
  if (status) {
    s.bind(4, *status);
  } else {
    s.bindNull(4);
  }
  // SQLite counts matched rows even when the new values equal the old ones, so false means a
  // failed statement or no such source for this account, not "nothing to change".
  return s.bind(5, accountID).bind(6, id).run() && s.changes() > 0;
}

// The first delete doubles as the ownership check: unless it removes a row, the snapshots and
// resources stay untouched.
bool BackupStore::remove(int64_t accountID, int64_t id) {
  auto guard = db_.lock();
  Statement s(db_, "DELETE FROM backup_sources WHERE account_id = ? AND id = ?");
  if (!s.bind(1, accountID).bind(2, id).run() || s.changes() == 0) return false;
  // Resources must go before the snapshots, because the subquery finds them through the snapshot
  // rows that the next statement deletes.
  Statement r(db_,
              "DELETE FROM backup_resources WHERE snapshot_id IN "
              "(SELECT id FROM backup_snapshots WHERE source_id = ?)");
  r.bind(1, id).run();
  Statement n(db_, "DELETE FROM backup_snapshots WHERE source_id = ?");
  n.bind(1, id).run();
  return true;
}

std::vector<BackupSourceRecord> BackupStore::list(int64_t accountID) const {
  auto guard = db_.lock();
  Statement s(db_, (std::string(kSelect) + "WHERE account_id = ? ORDER BY id").c_str());
  s.bind(1, accountID);
  std::vector<BackupSourceRecord> out;
  while (s.step()) out.push_back(rowOf(s));
  return out;
}

std::optional<BackupSourceRecord> BackupStore::byID(int64_t accountID, int64_t id) const {
  auto guard = db_.lock();
  Statement s(db_, (std::string(kSelect) + "WHERE account_id = ? AND id = ?").c_str());
  if (!s.bind(1, accountID).bind(2, id).step()) return std::nullopt;
  return rowOf(s);
}

// Takes no account, so the caller has to check ownership of the source first, for instance with
// byID().
void BackupStore::snapshotTimes(int64_t id, int64_t& firstMs, int64_t& lastMs) const {
  auto guard = db_.lock();
  Statement s(db_,
              "SELECT COALESCE(MIN(backup_ms), 0), COALESCE(MAX(backup_ms), 0) "
              "FROM backup_snapshots WHERE source_id = ?");
  firstMs = lastMs = 0;
  // An aggregate without GROUP BY yields one row even for no snapshots, with NULL for MIN and MAX;
  // COALESCE turns these into 0.
  if (s.bind(1, id).step()) {
    firstMs = s.int64(0);
    lastMs = s.int64(1);
  }
}

// Writes the snapshot, its resources and the source's new size in one transaction, so either all
// of them appear or none. Returns the snapshot's identifier, or 0 on failure or when the account
// has no such source.
int64_t BackupStore::addSnapshot(int64_t accountID, int64_t sourceID,
                                 const std::vector<BackupResource>& resources,
                                 const std::string& summary) {
  auto guard = db_.lock();
  // byID() takes the database lock again while it is held here, so this relies on that lock being
  // re-entrant.
  if (!byID(accountID, sourceID)) return 0;
  // Only files add to the size. A folder and two files of 10 and 5 bytes give dirs 1, files 2 and
  // size 15.
  int64_t size = 0, files = 0, dirs = 0;
  for (const BackupResource& r : resources) {
    if (r.type == 1) {
      ++dirs;
    } else {
      ++files;
      size += r.size;
    }
  }
  if (!db_.exec("BEGIN IMMEDIATE")) return 0;
  Statement s(db_,
              "INSERT INTO backup_snapshots(source_id, size, backup_ms, file_count, dir_count, "
              "summary) VALUES(?, ?, ?, ?, ?, ?)");
  bool ok = s.bind(1, sourceID)
                .bind(2, size)
                .bind(3, clock_.nowMs())
                .bind(4, files)
                .bind(5, dirs)
                .bind(6, summary)
                .run();
  // Read before the resource inserts, since each of those changes the connection's last row
  // identifier.
  const int64_t id = ok ? sqlite3_last_insert_rowid(db_.handle()) : 0;
  for (const BackupResource& r : resources) {
    Statement i(db_,
                "INSERT INTO backup_resources(snapshot_id, type, name, full_name, version, size) "
                "VALUES(?, ?, ?, ?, ?, ?)");
    // Once one insert fails, ok stays false and the remaining ones are skipped; the check after
    // the loop then rolls everything back.
    ok = ok && i.bind(1, id)
                   .bind(2, r.type)
                   .bind(3, r.name)
                   .bind(4, r.fullName)
                   .bind(5, r.version)
                   .bind(6, r.size)
                   .run();
  }
  // Adds to the stored size instead of replacing it: with 100 stored, a snapshot of 15 makes it
  // 115.
  Statement grow(db_, "UPDATE backup_sources SET size = size + ? WHERE id = ?");
  ok = ok && grow.bind(1, size).bind(2, sourceID).run();
  if (!ok || !db_.exec("COMMIT")) {
    db_.exec("ROLLBACK");
    return 0;
  }
  return id;
}

// A source of another account gives an empty list, just like a source without snapshots; callers
// that must tell them apart need byID().
std::vector<SnapshotRecord> BackupStore::snapshots(int64_t accountID, int64_t sourceID) const {
  auto guard = db_.lock();
  Statement s(db_,
              "SELECT n.id, n.source_id, b.account_id, n.size, n.backup_ms, n.file_count, "
              "n.dir_count, n.summary FROM backup_snapshots n JOIN backup_sources b "
              "ON b.id = n.source_id WHERE b.account_id = ? AND n.source_id = ? ORDER BY n.id");
  s.bind(1, accountID).bind(2, sourceID);
  std::vector<SnapshotRecord> out;
  while (s.step()) {
    out.push_back({s.int64(0), s.int64(1), s.int64(2), s.int64(3), s.int64(4), s.int64(5),
                   s.int64(6), s.text(7)});
  }
  return out;
}

std::optional<std::vector<BackupResource>> BackupStore::resources(int64_t accountID,
                                                                  int64_t snapshotID) const {
  auto guard = db_.lock();
  // Checked separately so that an empty snapshot of the account answers an empty list, while an
  // unknown or foreign one answers nothing.
  Statement own(db_,
                "SELECT 1 FROM backup_snapshots n JOIN backup_sources b ON b.id = n.source_id "
                "WHERE n.id = ? AND b.account_id = ?");
  if (!own.bind(1, snapshotID).bind(2, accountID).step()) return std::nullopt;
  Statement s(db_,
              "SELECT id, type, name, full_name, version, size FROM backup_resources "
              "WHERE snapshot_id = ? ORDER BY id");
  s.bind(1, snapshotID);
  std::vector<BackupResource> out;
  while (s.step()) {
    // The record has type before id, the query id before type, hence the swapped indexes.
    out.push_back({static_cast<int32_t>(s.int64(1)), s.int64(0), s.text(2), s.text(3), s.int64(4),
                   s.int64(5)});
  }
  return out;
}

}  // namespace movari::local
