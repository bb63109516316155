/*
 * Keeps team spaces and their memberships in two SQL tables and joins the accounts table for owner
 * names. Lookups of whole spaces share one select text and one row reader. The class's methods
 * take the database lock before they touch the database; allocateSpaceID takes none, so its caller
 * must already hold it, as create does.
 */
#include "localservice/GroupStore.h"

namespace movari::local {

namespace {

// The column order is what rowOf reads by index. The left join keeps a space whose owner has no
// account row, with an empty owner name.
constexpr const char* kSelect =
    "SELECT t.id, t.name, t.owner_id, COALESCE(a.display_name, ''), t.modified_ms "
    "FROM team_spaces t LEFT JOIN accounts a ON a.id = t.owner_id ";

TeamSpace rowOf(const Statement& s) {
  return TeamSpace{s.int64(0), s.text(1), s.int64(2), s.text(3), s.int64(4)};
}

}  // namespace

int64_t allocateSpaceID(Database& db) {
  // SQLite keeps one row here per AUTOINCREMENT table, from its first insert on. With seq at 41
  // the space gets 42 and the next account 43. With no row the update changes nothing, the read
  // finds none and the result is 0.
  Statement bump(db, "UPDATE sqlite_sequence SET seq = seq + 1 WHERE name = 'accounts'");
  Statement read(db, "SELECT seq FROM sqlite_sequence WHERE name = 'accounts'");
  return bump.run() && read.step() ? read.int64(0) : 0;
}

int64_t GroupStore::create(int64_t ownerID, const std::string& name) {
  if (name.empty()) return 0;
  auto guard = db_.lock();
  Statement owner(db_, "SELECT 1 FROM accounts WHERE id = ?");
  if (!owner.bind(1, ownerID).step()) return 0;
  if (!db_.exec("BEGIN IMMEDIATE")) return 0;
  const int64_t id = allocateSpaceID(db_);
  const int64_t now = clock_.nowMs();
  Statement insert(db_,
                   "INSERT INTO team_spaces(id, name, owner_id, modified_ms) VALUES(?, ?, ?, ?)");
  Statement join(db_, "INSERT INTO team_members(space_id, account_id, joined_ms) VALUES(?, ?, ?)");
  // A failure in any of the three steps rolls back all of them, the sequence step included, so no
  // space is left without its owner as a member.
  if (id == 0 || !insert.bind(1, id).bind(2, name).bind(3, ownerID).bind(4, now).run() ||
      !join.bind(1, id).bind(2, ownerID).bind(3, now).run()) {
    db_.exec("ROLLBACK");
    return 0;
  }
  return db_.exec("COMMIT") ? id : 0;
}

bool GroupStore::addMember(int64_t spaceID, int64_t accountID) {
  auto guard = db_.lock();
  Statement known(db_, "SELECT 1 FROM team_spaces t, accounts a WHERE t.id = ? AND a.id = ?");
  if (!known.bind(1, spaceID).bind(2, accountID).step()) return false;
  // A row refused as a duplicate is skipped without an error, so adding a member twice still
  // succeeds.
  Statement s(
      db_, "INSERT OR IGNORE INTO team_members(space_id, account_id, joined_ms) VALUES(?, ?, ?)");
  return s.bind(1, spaceID).bind(2, accountID).bind(3, clock_.nowMs()).run();
}

bool GroupStore::removeMember(int64_t spaceID, int64_t accountID) {
  auto guard = db_.lock();
  Statement s(db_, "DELETE FROM team_members WHERE space_id = ? AND account_id = ?");
  // A delete that matches nothing still runs without error; only the row count shows that there
  // was no membership.
  return s.bind(1, spaceID).bind(2, accountID).run() && s.changes() > 0;
}

bool GroupStore::isMember(int64_t spaceID, int64_t accountID) const {
  auto guard = db_.lock();
  Statement s(db_, "SELECT 1 FROM team_members WHERE space_id = ? AND account_id = ?");
  return s.bind(1, spaceID).bind(2, accountID).step();
}

bool GroupStore::rename(int64_t spaceID, const std::string& name) {
  if (name.empty()) return false;
  auto guard = db_.lock();
  Statement s(db_, "UPDATE team_spaces SET name = ?, modified_ms = ? WHERE id = ?");
  return s.bind(1, name).bind(2, clock_.nowMs()).bind(3, spaceID).run() && s.changes() > 0;
}

std::optional<TeamSpace> GroupStore::byID(int64_t spaceID) const {
  auto guard = db_.lock();
  Statement s(db_, (std::string(kSelect) + "WHERE t.id = ?").c_str());
  if (!s.bind(1, spaceID).step()) return std::nullopt;
  return rowOf(s);
}

std::vector<TeamSpace> GroupStore::spacesOf(int64_t accountID) const {
  auto guard = db_.lock();
  Statement s(db_, (std::string(kSelect) +
                    "JOIN team_members m ON m.space_id = t.id WHERE m.account_id = ? ORDER BY t.id")
                       .c_str());
  s.bind(1, accountID);
  std::vector<TeamSpace> out;
  while (s.step()) out.push_back(rowOf(s));
  return out;
}

// An unknown space gives an empty vector, not an error.
std::vector<int64_t> GroupStore::members(int64_t spaceID) const {
  auto guard = db_.lock();
  Statement s(db_, "SELECT account_id FROM team_members WHERE space_id = ? ORDER BY account_id");
  s.bind(1, spaceID);
  std::vector<int64_t> out;
  while (s.step()) out.push_back(s.int64(0));
  return out;
}

}  // namespace movari::local
