// Opening sequence and the numbered schema migrations (versions 0 to 5).
#include <cstdio>
#include <filesystem>

#include "foundation/base/Log.h"
#include "foundation/store/DBAccessor.h"
#include "foundation/store/StoreRows.h"
#include "foundation/store/StoreSecrets.h"

namespace vx {

namespace {

std::string versionText(int64_t version) {
  return stringWithFormat("%ld", static_cast<long>(version));
}

// The check comes first because a rename on POSIX would silently replace an existing file or empty
// folder at the target. A move to another file system fails in rename as well, and both cases
// return false.
bool defaultMoveItem(const std::string& from, const std::string& to) {
  std::error_code ec;
  if (std::filesystem::exists(to, ec)) return false;
  std::filesystem::rename(store::fileForm(from), store::fileForm(to), ec);
  return !ec;
}

}  // namespace

// The error block is set and the last failure code reset before createDB, so that opening starts
// from a clean state. A failure to open ends here and no migration is tried.
int32_t DBAccessor::initDB(std::function<void()> errorBlock) {
  setErrorBlock(std::move(errorBlock));
  lastFailureCode_.store(0);
  int32_t result = createDB();
  if (result != kQVSuccess) return result;
  return updateDB();
}

int32_t DBAccessor::updateDB() {
  std::string text;
  int64_t version = 0;
  // Without a stored version the count starts at 0 and all the steps run: 0 to 1, 2, 4 and then 5.
  // A file already at kCurrentSchemaVersion or above skips the loop.
  if (getGlobalSetting("schemaVersion", text) == kQVSuccess) version = store::parseDecimal(text);
  while (version >= 0 && version < kCurrentSchemaVersion) version = runMigrationStep(version);
  // This and the move of the secrets run at each opening, whatever the version. They come after
  // the loop because step 0 adds "isHttps" with a plain insert, which expects that row to be
  // absent.
  ensureHttpsSetting();
  moveSecretsOutOfDatabase();
  return kQVSuccess;
}

// Runs one step and returns the version it reached, which is the next step to run. Each step
// writes its number in the same transaction as its changes, so the two belong together.
int32_t DBAccessor::runMigrationStep(int64_t fromVersion) {
  int64_t reached = fromVersion + 1;
  switch (fromVersion) {
    case 0:
      inTransaction([&](SqlConnection& db) {
        // implSetGlobalSetting only updates, so a key must have its row before a value can be
        // stored under it. That is why "schemaVersion" is inserted as "0" here and raised to 1
        // right after the loop.
        static const char* kDefaults[][2] = {
            {"isAutoRun", "1"},   {"isDesktopNotify", "1"}, {"isHttps", "0"},
            {"isLanSync", "0"},   {"curUserID", "0"},       {"accessToken", ""},
            {"refreshToken", ""}, {"schemaVersion", "0"},   {"computerName", ""}};
        for (const auto& kv : kDefaults)
          updateDB(db, "insert into nd_global_setting (key, value) values (?, ?)", {kv[0], kv[1]});
        implSetGlobalSetting("schemaVersion", versionText(1), db);
      });
      {
        std::function<void()> addLoginItem;
        {
          // The hook is copied under the lock and called after its release, so a hook that comes
          // back into this class does not meet a mutex_ its own thread holds.
          std::lock_guard lock(mutex_);
          addLoginItem = hooks_.addAppAsLoginItem;
        }
        if (addLoginItem) addLoginItem();
      }
      reached = 1;
      break;
    case 1:
      inTransaction([&](SqlConnection& db) {
        updateDB(db, "alter table nd_files add attribute int");
        std::string idText;
        implGetGlobalSetting("curUserID", idText, db);
        int64_t current = store::parseDecimal(idText);
        // Without a current account nothing is cleared or moved, but the step still counts as
        // done.
        if (current != kQVInvalidID) {
          // The identifiers are gathered first and the cursor is closed before rows are deleted.
          // The clearing passes true, so the other accounts keep their settings and exclusions and
          // lose their index.
          std::vector<int64_t> others;
          if (auto c = queryDB(db, "select user_id from nd_user_setting_info")) {
            while (c->next())
              if (c->int64At(0) != current) others.push_back(c->int64At(0));
          }
          for (int64_t other : others) implClearUserAllInfo(other, true, db);
          migrateOldRootDir(db);
        }
        implSetGlobalSetting("schemaVersion", versionText(2), db);
      });
      reached = 2;
      break;
    case 2:
      inTransaction([&](SqlConnection& db) {
        struct Row {
          int64_t userID;
          std::optional<std::string> name;
        };
        // The rows are read in full before the updates, so the table is not changed under an open
        // cursor.
        std::vector<Row> rows;
        if (auto c = queryDB(db, "select user_id, name from nd_user_setting_info")) {
          while (c->next()) {
            Row row{c->int64At(0), c->optionalTextAt(1)};
            // Older versions stored "domain/name"; keep the part after the
            // first "/".
            if (row.name) {
              auto slash = row.name->find('/');
              // "corp/anna" becomes "anna" and "a/b/c" becomes "b/c". A name without a slash is
              // written back as it was, and a null name stays null.
              if (slash != std::string::npos) row.name = row.name->substr(slash + 1);
            }
            rows.push_back(std::move(row));
          }
        }
        for (const auto& row : rows) {
          SqlValue name = row.name ? SqlValue(*row.name) : SqlValue();
          updateDB(db, "update nd_user_setting_info set name = ? where user_id = ?",
                   {name, row.userID});
        }
        // This step goes straight from 2 to 4. A file that stands at 3 is handled together with 4
        // below.
        implSetGlobalSetting("schemaVersion", versionText(4), db);
      });
      reached = 4;
      break;
    case 3:
    case 4:
      inTransaction([&](SqlConnection& db) {
        updateDB(db, "alter table nd_user_setting_info add samba_status int default 0");
        implSetGlobalSetting("schemaVersion", versionText(5), db);
      });
      reached = 5;
      break;
    default:
      // Ends the loop in updateDB for a number that has no step here; the stored version is not
      // touched.
      reached = kCurrentSchemaVersion;
  }
  return reached;
}

// Runs inside the transaction of step 1, so it works through the impl methods on the same
// connection.
void DBAccessor::migrateOldRootDir(SqlConnection& db) {
  std::string idText;
  implGetGlobalSetting("curUserID", idText, db);
  int64_t current = store::parseDecimal(idText);
  UserSettingInfo settings;
  settings.userID = current;
  implGetUserSettingInfo(settings, db);
  const std::string& oldRoot = settings.rootDir;
  // Only a root folder that is itself named after the old product is
  // renamed; a folder of that name higher up the path stays as it is.
  std::string trimmed = store::fileForm(oldRoot);
  auto slash = trimmed.find_last_of('/');
  if (slash == std::string::npos || trimmed.substr(slash + 1) != kOldLocalRootDir) return;
  // The part up to and including the last slash is kept: a root in "/home/anna/" becomes
  // "/home/anna/", then kLocalRootDir, then a closing slash.
  std::string newRoot = stringWithFormat("%@%@/", trimmed.substr(0, slash + 1), kLocalRootDir);
  DBDesktopHooks hooks;
  {
    std::lock_guard lock(mutex_);
    hooks = hooks_;
  }
  bool moved =
      hooks.moveItem ? hooks.moveItem(oldRoot, newRoot) : defaultMoveItem(oldRoot, newRoot);
  // The folder is moved on disk before any path is rewritten. If that fails, the stored root keeps
  // pointing at the old folder, which is still there.
  if (!moved) {
    VXLogError("could not move the root folder %@ to %@", oldRoot, newRoot);
    return;
  }
  initWithUserID(current, oldRoot);
  implMoveRootDir(oldRoot, newRoot, db);
  if (hooks.addFavoriteItemInFinder) hooks.addFavoriteItemInFinder(newRoot);
}

void DBAccessor::ensureHttpsSetting() {
  // The HTTPS switch keeps the user's choice across starts; only a missing
  // key is created, switched off.
  inDatabase([&](SqlConnection& db) {
    updateDB(db, "insert or ignore into nd_global_setting (key, value) values (?, ?)",
             {"isHttps", "0"});
  });
}

void DBAccessor::moveSecretsOutOfDatabase() {
  // Values an older version left in the file move into the Secret Service,
  // or, without one, into memory for this run: the file keeps no secret.
  inDatabase([&](SqlConnection& db) {
    for (const char* key : {"accessToken", "refreshToken"}) {
      std::optional<std::string> value;
      // The row is read directly, since implGetGlobalSetting would answer an empty row with the
      // secret kept elsewhere.
      if (auto c = queryDB(db, "select value from nd_global_setting where key = ?", {key}))
        if (c->next()) value = c->optionalTextAt(0);
      // An empty row is skipped on purpose: storing it would put an empty token over the one
      // already kept for the account.
      if (value && !value->empty()) implSetGlobalSetting(key, *value, db);
    }
    // Gathered first because the updates below empty the very column this query selects by.
    std::vector<std::pair<int64_t, std::string>> passwords;
    if (auto c = queryDB(db,
                         "select user_id, proxy_password from nd_user_setting_info where "
                         "proxy_password is not null and proxy_password != ?",
                         {""})) {
      while (c->next()) passwords.emplace_back(c->int64At(0), c->textAt(1));
    }
    for (const auto& [userID, password] : passwords) {
      // The password is handed over before the column is emptied, so a stop between the two leaves
      // it in the file and does not lose it.
      secrets_->putProxyPassword(userID, password);
      updateDB(db, "update nd_user_setting_info set proxy_password = ? where user_id = ?",
               {"", userID});
    }
  });
}

}  // namespace vx
