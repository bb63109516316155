/*
 * Keeps packages, their items and the receivers' entries in SQLite tables. A send writes the
 * package row, its items and the inbox rows in one transaction; reads start from an inbox row and
 * join back to its package. The methods take the database lock first, and items() and topItems()
 * call entry() while holding it, so the same thread must be able to take that lock again.
 * Conditions on the receiver id in the SQL keep one account from reading or changing another's
 * entries.
 */
#include "localservice/InboxStore.h"

#include <sqlite3.h>

namespace movari::local {

namespace {

// list() reads these columns by index, so their order must not change. For a chosen file of 5
// bytes and a chosen folder holding files of 10 and 20, the three subqueries give 2 items, 3 files
// and 35 bytes. The LEFT JOIN keeps an entry whose sender has no account row, with an empty name.
constexpr const char* kEntrySelect =
    "SELECT i.id, p.id, p.sender_id, COALESCE(a.display_name, ''), p.space_id, p.note, "
    "p.send_ms, i.biz_status, i.received, "
    "(SELECT COUNT(*) FROM package_items t WHERE t.package_id = p.id AND t.level = 1), "
    "(SELECT COUNT(*) FROM package_items t WHERE t.package_id = p.id AND t.is_folder = 0), "
    "(SELECT COALESCE(SUM(size), 0) FROM package_items t WHERE t.package_id = p.id) "
    "FROM inboxes i JOIN packages p ON p.id = i.package_id "
    "LEFT JOIN accounts a ON a.id = p.sender_id ";

// The indexes follow the column order of kItemColumns; change both together.
PackageItem itemOf(const Statement& s) {
  return PackageItem{s.int64(0), s.text(1),  s.text(2), s.int64(3) != 0,
                     s.int64(4), s.int64(5), s.int64(6)};
}

// item() appends the space id after these seven columns and reads it as index 7, so a column added
// here shifts that one too.
constexpr const char* kItemColumns =
    "t.id, t.parent_path, t.name, t.is_folder, t.size, t.source_id, t.level ";

}  // namespace

// Either the package, all its items and all inbox rows are stored, or nothing is and the result is
// 0.
int64_t InboxStore::send(int64_t senderID, int64_t spaceID, const std::string& note,
                         int32_t feedback, const std::vector<int64_t>& receivers,
                         const std::vector<PackageItem>& items) {
  auto guard = db_.lock();
  // IMMEDIATE takes SQLite's write lock at once, so a database busy with another writer fails here
  // and not halfway through the inserts.
  if (!db_.exec("BEGIN IMMEDIATE")) return 0;
  Statement p(db_,
              "INSERT INTO packages(sender_id, space_id, note, feedback, send_ms) "
              "VALUES(?, ?, ?, ?, ?)");
  if (!p.bind(1, senderID)
           .bind(2, spaceID)
           .bind(3, note)
           .bind(4, feedback)
           .bind(5, clock_.nowMs())
           .run()) {
    // Every failure after BEGIN has to end the transaction, or the next BEGIN on this connection
    // would fail.
    db_.exec("ROLLBACK");
    return 0;
  }
  // Must be read before the inserts below, since each of them replaces the last row id. The lock
  // held above keeps other threads from inserting in between.
  const int64_t id = sqlite3_last_insert_rowid(db_.handle());
  bool ok = true;
  for (const PackageItem& item : items) {
    Statement s(db_,
                "INSERT INTO package_items(package_id, parent_path, name, is_folder, size, "
                "source_id, level) VALUES(?, ?, ?, ?, ?, ?, ?)");
    // Once one insert has failed, the short circuit skips the remaining ones, here and in the
    // receiver loop, and the rollback below drops what was written.
    ok = ok && s.bind(1, id)
                   .bind(2, item.parentPath)
                   .bind(3, item.name)
                   .bind(4, item.isFolder ? 1 : 0)
                   .bind(5, item.size)
                   .bind(6, item.sourceID)
                   .bind(7, item.level)
                   .run();
  }
  for (int64_t receiver : receivers) {
    Statement s(db_, "INSERT INTO inboxes(package_id, receiver_id) VALUES(?, ?)");
    ok = ok && s.bind(1, id).bind(2, receiver).run();
  }
  // A failed COMMIT can leave the transaction open, so it is rolled back as well.
  if (!ok || !db_.exec("COMMIT")) {
    db_.exec("ROLLBACK");
    return 0;
  }
  return id;
}

std::vector<InboxEntry> InboxStore::list(int64_t receiverID, int64_t bizStatus, int64_t beforeID,
                                         int64_t limit) const {
  auto guard = db_.lock();
  // beforeID is bound twice: as 0 it switches the id condition off, otherwise it admits only
  // smaller ids.
  Statement s(db_, (std::string(kEntrySelect) +
                    "WHERE i.receiver_id = ? AND i.biz_status = ? AND (? = 0 OR i.id < ?) "
                    "ORDER BY i.id DESC LIMIT ?")
                       .c_str());
  s.bind(1, receiverID).bind(2, bizStatus).bind(3, beforeID).bind(4, beforeID).bind(5, limit);
  std::vector<InboxEntry> out;
  while (s.step()) {
    InboxEntry e;
    e.inboxID = s.int64(0);
    e.packageID = s.int64(1);
    e.senderID = s.int64(2);
    e.senderName = s.text(3);
    e.spaceID = s.int64(4);
    e.note = s.text(5);
    e.sendMs = s.int64(6);
    e.bizStatus = s.int64(7);
    e.received = s.int64(8) != 0;
    e.itemCount = s.int64(9);
    e.fileCount = s.int64(10);
    e.totalSize = s.int64(11);
    out.push_back(std::move(e));
  }
  // One further query per entry. It returns all receivers of the package, including the one asking
  // and those who have since changed their entry's status.
  for (InboxEntry& e : out) {
    Statement r(
        db_,
        "SELECT i.receiver_id, COALESCE(a.display_name, '') FROM inboxes i "
        "LEFT JOIN accounts a ON a.id = i.receiver_id WHERE i.package_id = ? ORDER BY i.id");
    r.bind(1, e.packageID);
    while (r.step()) e.receivers.emplace_back(r.int64(0), r.text(1));
  }
  return out;
}

void InboxStore::counters(int64_t receiverID, int64_t& count, int64_t& unread) const {
  auto guard = db_.lock();
  // "received = 0" is 1 or 0 in SQLite, so the sum counts unread rows: received values 1, 0, 0
  // give count 3 and unread 2. Over no rows SUM is NULL, which COALESCE turns into 0.
  Statement s(db_,
              "SELECT COUNT(*), COALESCE(SUM(received = 0), 0) FROM inboxes "
              "WHERE receiver_id = ? AND biz_status = 1");
  // Cleared first so that a query without a row leaves zeros and not the caller's old values.
  count = unread = 0;
  if (s.bind(1, receiverID).step()) {
    count = s.int64(0);
    unread = s.int64(1);
  }
}

// Fills only the four ids; names, counts and receivers keep their defaults. Other methods use it
// as the ownership check. The status is not looked at, so a removed entry is still found, and the
// read mark is left alone.
std::optional<InboxEntry> InboxStore::entry(int64_t receiverID, int64_t inboxID) const {
  auto guard = db_.lock();
  Statement s(db_,
              "SELECT i.id, p.id, p.sender_id, p.space_id FROM inboxes i JOIN packages p "
              "ON p.id = i.package_id WHERE i.receiver_id = ? AND i.id = ?");
  if (!s.bind(1, receiverID).bind(2, inboxID).step()) return std::nullopt;
  InboxEntry e;
  e.inboxID = s.int64(0);
  e.packageID = s.int64(1);
  e.senderID = s.int64(2);
  e.spaceID = s.int64(3);
  return e;
}

std::vector<PackageItem> InboxStore::items(int64_t receiverID, int64_t inboxID,
                                           const std::string& parentPath) {
  auto guard = db_.lock();
  const auto e = entry(receiverID, inboxID);
  if (!e) return {};
  // Runs before the path is looked at, so asking for a path without items also marks the entry
  // read.
  Statement mark(db_, "UPDATE inboxes SET received = 1 WHERE id = ?");
  mark.bind(1, inboxID).run();
  // The path must match exactly, which limits the result to direct children: "/a/" does not return
  // an item stored under "/a/b/". Folders come first, then names in order.
  Statement s(db_, (std::string("SELECT ") + kItemColumns +
                    "FROM package_items t WHERE t.package_id = ? AND t.parent_path = ? "
                    "ORDER BY t.is_folder DESC, t.name")
                       .c_str());
  s.bind(1, e->packageID).bind(2, parentPath);
  std::vector<PackageItem> out;
  while (s.step()) out.push_back(itemOf(s));
  return out;
}

// Unlike items(), leaves the read mark as it is. Row order is the order in which the items were
// sent.
std::vector<PackageItem> InboxStore::topItems(int64_t receiverID, int64_t inboxID) const {
  auto guard = db_.lock();
  const auto e = entry(receiverID, inboxID);
  if (!e) return {};
  Statement s(db_, (std::string("SELECT ") + kItemColumns +
                    "FROM package_items t WHERE t.package_id = ? AND t.level = 1 ORDER BY t.id")
                       .c_str());
  s.bind(1, e->packageID);
  std::vector<PackageItem> out;
  while (s.step()) out.push_back(itemOf(s));
  return out;
}

// Each id is updated on its own without a transaction, so one failure does not undo the others.
// Ids that are unknown or belong to another receiver add 0 to the returned count. The status is
// stored unchecked against any list of values.
int InboxStore::setStatus(int64_t receiverID, const std::vector<int64_t>& inboxIDs,
                          int64_t bizStatus) {
  auto guard = db_.lock();
  int changed = 0;
  for (int64_t id : inboxIDs) {
    Statement s(db_, "UPDATE inboxes SET biz_status = ? WHERE receiver_id = ? AND id = ?");
    if (s.bind(1, bizStatus).bind(2, receiverID).bind(3, id).run()) changed += s.changes();
  }
  return changed;
}

// The package must come from the given sender, and the account must be that sender or have an
// inbox row for it, which is why accountID is bound twice. spaceID is written only when an item is
// found.
std::optional<PackageItem> InboxStore::item(int64_t accountID, int64_t senderID, int64_t packageID,
                                            int64_t itemID, int64_t& spaceID) const {
  auto guard = db_.lock();
  Statement s(db_, (std::string("SELECT ") + kItemColumns +
                    ", p.space_id FROM package_items t JOIN packages p ON p.id = t.package_id "
                    "WHERE t.id = ? AND p.id = ? AND p.sender_id = ? AND (p.sender_id = ? OR "
                    "EXISTS (SELECT 1 FROM inboxes i WHERE i.package_id = p.id AND "
                    "i.receiver_id = ?))")
                       .c_str());
  s.bind(1, itemID).bind(2, packageID).bind(3, senderID).bind(4, accountID).bind(5, accountID);
  if (!s.step()) return std::nullopt;
  spaceID = s.int64(7);
  return itemOf(s);
}

}  // namespace movari::local
