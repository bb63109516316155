/*
 * Keeps the people data behind search, relations, network-drive admission and pictures. Everything
 * except the pictures lives in database tables, and those methods hold the database lock from
 * their first statement to their last. Pictures sit in memory under a mutex of their own and are
 * not written to the database here. Relations are directed: a row belongs to one account and names
 * a type and a member.
 */
#include "localservice/PeopleStore.h"

#include <algorithm>

#include "localservice/FamilyText.h"

namespace movari::local {

namespace {

// A 1x1 grey PNG, the picture of an account without one of its own.
constexpr unsigned char kDefaultPicture[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00,
    0x00, 0x3a, 0x7e, 0x9b, 0x55, 0x00, 0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0x68, 0x00, 0x00, 0x00, 0x82, 0x00, 0x81, 0x4c, 0x17, 0xd7, 0xdf, 0x00,
    0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Reads columns by position, so it must follow the column order of kRelationSelect.
RelationMember memberOf(const Statement& s) {
  return RelationMember{s.int64(0), static_cast<int32_t>(s.int64(1)), s.text(2), s.text(3)};
}

// The trailing space lets callers append their WHERE clause directly. The left join keeps a
// relation whose member has no account row, and COALESCE then gives it an empty name.
constexpr const char* kRelationSelect =
    "SELECT r.member_id, r.relation_type, COALESCE(a.display_name, ''), r.description "
    "FROM relations r LEFT JOIN accounts a ON a.id = r.member_id ";

}  // namespace

std::vector<Account> PeopleStore::search(const std::string& keyword, int64_t offset,
                                         int64_t limit) const {
  auto guard = db_.lock();
  Statement s(db_,
              "SELECT id, name, display_name FROM accounts "
              "WHERE name LIKE ?1 ESCAPE '\\' OR display_name LIKE ?1 ESCAPE '\\' "
              "ORDER BY id LIMIT ?2 OFFSET ?3");
  // ?1 is bound once and serves both LIKE tests. The ESCAPE clause makes the backslash the escape
  // character, which the pattern from likeContains has to match. Ordering by id keeps paging
  // steady: limit 20 with offset 40 gives matches 41 to 60.
  s.bind(1, likeContains(keyword)).bind(2, limit).bind(3, std::max<int64_t>(0, offset));
  std::vector<Account> out;
  while (s.step()) {
    Account a;
    a.id = s.int64(0);
    a.name = s.text(1);
    a.displayName = s.text(2);
    out.push_back(std::move(a));
  }
  return out;
}

bool PeopleStore::addRelation(int64_t accountID, int32_t type, int64_t memberID) {
  auto guard = db_.lock();
  Statement known(db_, "SELECT 1 FROM accounts WHERE id = ?");
  // The self test comes first, so the lookup does not run for it. The lock covers lookup and
  // insert together.
  if (memberID == accountID || !known.bind(1, memberID).step()) return false;
  // OR IGNORE skips a row that would break a uniqueness constraint instead of failing the
  // statement.
  Statement s(db_,
              "INSERT OR IGNORE INTO relations(account_id, relation_type, member_id, created_ms) "
              "VALUES(?, ?, ?, ?)");
  return s.bind(1, accountID).bind(2, type).bind(3, memberID).bind(4, clock_.nowMs()).run();
}

int PeopleStore::removeRelations(int64_t accountID, int32_t type,
                                 const std::vector<int64_t>& memberIDs) {
  auto guard = db_.lock();
  int removed = 0;
  for (int64_t id : memberIDs) {
    Statement s(
        db_, "DELETE FROM relations WHERE account_id = ? AND relation_type = ? AND member_id = ?");
    // changes() counts the rows of this delete, 0 for an id that is no member. With one row each
    // for 5 and 7, the list 5, 5, 7 returns 2.
    if (s.bind(1, accountID).bind(2, type).bind(3, id).run()) removed += s.changes();
  }
  return removed;
}

std::optional<RelationMember> PeopleStore::relation(int64_t accountID, int32_t type,
                                                    int64_t memberID) const {
  auto guard = db_.lock();
  Statement s(db_, (std::string(kRelationSelect) +
                    "WHERE r.account_id = ? AND r.relation_type = ? AND r.member_id = ?")
                       .c_str());
  if (!s.bind(1, accountID).bind(2, type).bind(3, memberID).step()) return std::nullopt;
  return memberOf(s);
}

bool PeopleStore::setRelationDescription(int64_t accountID, int32_t type, int64_t memberID,
                                         const std::string& description) {
  auto guard = db_.lock();
  Statement s(db_,
              "UPDATE relations SET description = ? "
              "WHERE account_id = ? AND relation_type = ? AND member_id = ?");
  // An UPDATE that matches no row still runs without error, so changes() is what reveals a missing
  // relation. SQLite also counts matched rows whose text stays the same, so setting an equal
  // description returns true.
  return s.bind(1, description).bind(2, accountID).bind(3, type).bind(4, memberID).run() &&
         s.changes() > 0;
}

std::vector<RelationMember> PeopleStore::relations(int64_t accountID, int32_t type, int64_t page,
                                                   int64_t perPage, int64_t& pages) const {
  auto guard = db_.lock();
  Statement count(db_, "SELECT COUNT(*) FROM relations WHERE account_id = ? AND relation_type = ?");
  const int64_t total = count.bind(1, accountID).bind(2, type).step() ? count.int64(0) : 0;
  // Must come before the division below, which would otherwise divide by zero for a page size of
  // 0.
  perPage = std::clamp<int64_t>(perPage, 1, 1000);
  // Rounds up: 41 relations at 20 per page give (41 + 19) / 20 = 3 pages, and none give 19 / 20 =
  // 0.
  pages = (total + perPage - 1) / perPage;
  Statement s(db_, (std::string(kRelationSelect) +
                    "WHERE r.account_id = ? AND r.relation_type = ? ORDER BY r.member_id "
                    "LIMIT ? OFFSET ?")
                       .c_str());
  // Pages count from 1, so page 3 at 20 per page skips 40 rows, and anything below 1 is read as
  // page 1. A page past the end gives an empty list with `pages` still set.
  s.bind(1, accountID)
      .bind(2, type)
      .bind(3, perPage)
      .bind(4, (std::max<int64_t>(page, 1) - 1) * perPage);
  std::vector<RelationMember> out;
  while (s.step()) out.push_back(memberOf(s));
  return out;
}

void PeopleStore::setNetworkDriveAdmitted(int64_t accountID, bool admitted) {
  auto guard = db_.lock();
  // The table lists refusals only, so admitting deletes the row and refusing inserts it. Repeating
  // either call changes nothing further.
  Statement s(db_, admitted ? "DELETE FROM smb_denied WHERE account_id = ?"
                            : "INSERT OR IGNORE INTO smb_denied(account_id) VALUES(?)");
  s.bind(1, accountID).run();
}

bool PeopleStore::networkDriveAdmitted(int64_t accountID) const {
  auto guard = db_.lock();
  Statement s(db_, "SELECT 1 FROM smb_denied WHERE account_id = ?");
  // No row means admitted, which makes admission the default for an account never set.
  return !s.bind(1, accountID).step();
}

void PeopleStore::setPicture(int64_t accountID, std::string bytes) {
  std::lock_guard lock(pictureMutex_);
  // Replaces an earlier picture of the account.
  pictures_[accountID] = std::move(bytes);
}

std::string PeopleStore::picture(int64_t accountID) const {
  std::lock_guard lock(pictureMutex_);
  // Returned as a copy, so the bytes stay valid once the mutex is released and the entry is
  // replaced.
  if (auto it = pictures_.find(accountID); it != pictures_.end()) return it->second;
  // The length is passed explicitly because the image contains zero bytes, at which a plain C
  // string conversion would stop.
  return std::string(reinterpret_cast<const char*>(kDefaultPicture), sizeof kDefaultPicture);
}

}  // namespace movari::local
