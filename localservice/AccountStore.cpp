/*
 * Keeps accounts and their per-account plugin rows in SQLite, and checks passwords against a
 * salted hash. Each public method takes the database lock itself, runs one statement and copies
 * the row into a plain struct, so nothing returned depends on the lock or the statement. Writers
 * hash passwords before they lock. Signing in reads the hash under the lock, compares it after
 * release and then loads the account through byID.
 */
#include "localservice/AccountStore.h"

#include "localservice/Crypto.h"

namespace movari::local {

namespace {

// readAccount picks these columns by position, 0 to 5, so a change of order or a new column has to
// be made in both places.
constexpr const char* kAccountColumns =
    "id, name, display_name, max_quota, current_quota, recycle_quota";

Account readAccount(const Statement& s) {
  Account a;
  a.id = s.int64(0);
  a.name = s.text(1);
  a.displayName = s.text(2);
  a.maxQuota = s.int64(3);
  a.currentQuota = s.int64(4);
  a.recycleQuota = s.int64(5);
  return a;
}

// Positions follow the column lists written out in both plugins() and plugin(); the three have to
// change together.
Plugin readPlugin(const Statement& s) {
  Plugin p;
  p.accountID = s.int64(0);
  p.pluginType = static_cast<int32_t>(s.int64(1));
  p.pluginName = s.text(2);
  p.spaceID = s.int64(3);
  p.status = static_cast<int32_t>(s.int64(4));
  p.features = s.text(5);
  return p;
}

// A type other than the network drive gets a name built from its number, so 42 would give
// "PLUGIN_42".
std::string pluginNameFor(int32_t type) {
  return type == kNetworkDrivePluginType ? std::string(kNetworkDrivePluginName)
                                         : "PLUGIN_" + std::to_string(type);
}

}  // namespace

// Returns the new row id, or 0 for an empty name or a failed insert. An empty display name falls
// back to the account name. The maximum quota comes before the current one here, while setQuota
// takes them the other way round; both are int64_t, so a swap compiles.
int64_t AccountStore::add(const std::string& name, const std::string& password,
                          const std::string& displayName, int64_t maxQuota, int64_t currentQuota,
                          int64_t recycleQuota) {
  if (name.empty()) return 0;
  const std::string salt = crypto::randomBytes(16);
  const std::string hash = crypto::hashPassword(password, salt);
  auto guard = db_.lock();
  Statement s(db_,
              "INSERT INTO accounts(name, display_name, password_salt, password_hash, max_quota, "
              "current_quota, recycle_quota, created_ms) VALUES(?,?,?,?,?,?,?,?)");
  s.bind(1, name)
      .bind(2, displayName.empty() ? name : displayName)
      .bindBlob(3, salt)
      .bindBlob(4, hash)
      .bind(5, maxQuota)
      .bind(6, currentQuota)
      .bind(7, recycleQuota)
      .bind(8, clock_.nowMs());
  if (!s.run()) return 0;
  // The guard is still held, so no other user of this lock can insert on the connection between
  // the run and this read.
  return sqlite3_last_insert_rowid(db_.handle());
}

std::optional<Account> AccountStore::byID(int64_t id) const {
  auto guard = db_.lock();
  Statement s(db_,
              (std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE id = ?").c_str());
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  return readAccount(s);
}

std::optional<Account> AccountStore::byName(const std::string& name) const {
  auto guard = db_.lock();
  Statement s(db_,
              (std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE name = ?").c_str());
  s.bind(1, name);
  if (!s.step()) return std::nullopt;
  return readAccount(s);
}

// An unknown name and a wrong password both give nullopt, so the caller cannot tell them apart.
// Salt and hash are copied out because the comparison happens after the statement and the guard
// are gone. The account can vanish before byID looks, which also ends in nullopt.
std::optional<Account> AccountStore::authenticate(const std::string& name,
                                                  const std::string& password) const {
  std::string salt, hash;
  int64_t id = 0;
  {
    auto guard = db_.lock();
    Statement s(db_, "SELECT id, password_salt, password_hash FROM accounts WHERE name = ?");
    s.bind(1, name);
    if (!s.step()) {
      // Spend the same work as for a known name, so timing does not tell
      // which account names exist.
      (void)crypto::hashPassword(password, std::string(16, '\0'));
      return std::nullopt;
    }
    id = s.int64(0);
    salt = s.blob(1);
    hash = s.blob(2);
  }
  // Hashing runs outside the lock: it is the slow part of a sign-in.
  if (!crypto::constantTimeEquals(crypto::hashPassword(password, salt), hash)) return std::nullopt;
  return byID(id);
}

// Each change draws a new salt, so setting the same password again still stores a different hash.
bool AccountStore::setPassword(int64_t id, const std::string& password) {
  const std::string salt = crypto::randomBytes(16);
  const std::string hash = crypto::hashPassword(password, salt);
  auto guard = db_.lock();
  Statement s(db_, "UPDATE accounts SET password_salt = ?, password_hash = ? WHERE id = ?");
  s.bindBlob(1, salt).bindBlob(2, hash).bind(3, id);
  // An update that matches no row still runs without error; the change count is what turns an
  // unknown id into false.
  return s.run() && s.changes() == 1;
}

// SQLite counts a matched row as changed even if its values stay the same, so repeating the
// current figures still returns true.
bool AccountStore::setQuota(int64_t id, int64_t currentQuota, int64_t maxQuota) {
  auto guard = db_.lock();
  Statement s(db_, "UPDATE accounts SET current_quota = ?, max_quota = ? WHERE id = ?");
  s.bind(1, currentQuota).bind(2, maxQuota).bind(3, id);
  return s.run() && s.changes() == 1;
}

std::vector<Plugin> AccountStore::plugins(int64_t accountID) const {
  std::vector<Plugin> out;
  auto guard = db_.lock();
  Statement s(db_,
              "SELECT account_id, plugin_type, plugin_name, space_id, status, features FROM "
              "plugins WHERE account_id = ? ORDER BY plugin_type");
  s.bind(1, accountID);
  while (s.step()) out.push_back(readPlugin(s));
  return out;
}

std::optional<Plugin> AccountStore::plugin(int64_t accountID, int32_t pluginType) const {
  auto guard = db_.lock();
  Statement s(db_,
              "SELECT account_id, plugin_type, plugin_name, space_id, status, features FROM "
              "plugins WHERE account_id = ? AND plugin_type = ?");
  s.bind(1, accountID).bind(2, pluginType);
  if (!s.step()) return std::nullopt;
  return readPlugin(s);
}

// Inserts the row on first use and updates it afterwards, which needs a unique key on account and
// plugin type. An update touches only status and features; the name and the space id, set to the
// account's own id, stay as first inserted. Switching off with empty features binds NULL, coalesce
// picks the stored text, and only the status becomes 0.
bool AccountStore::setPlugin(int64_t accountID, int32_t pluginType, bool open,
                             const std::string& features) {
  auto guard = db_.lock();
  Statement s(db_,
              "INSERT INTO plugins(account_id, plugin_type, plugin_name, space_id, status, "
              "features) VALUES(?,?,?,?,?,?) ON CONFLICT(account_id, plugin_type) DO UPDATE SET "
              "status = excluded.status, features = coalesce(excluded.features, plugins.features)");
  s.bind(1, accountID)
      .bind(2, pluginType)
      .bind(3, pluginNameFor(pluginType))
      .bind(4, accountID)
      .bind(5, open ? 1 : 0);
  // A switch sent without settings keeps the settings it had.
  if (features.empty() || features == "null") {
    s.bindNull(6);
  } else {
    s.bind(6, features);
  }
  return s.run();
}

}  // namespace movari::local
