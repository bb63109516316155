// Global settings, accounts, recent files, user settings, exclusions and
// clearing an account.
#include "foundation/base/Log.h"
#include "foundation/records/TextOrder.h"
#include "foundation/store/DBAccessor.h"
#include "foundation/store/StoreRows.h"
#include "foundation/store/StoreSecrets.h"

namespace vx {

namespace {

// Follows a column name in the statements below. The C++ text holds a single backslash for SQL,
// which lets a pattern mark a literal "%" or "_"; the patterns come from store::likePrefixPattern.
constexpr const char* kLikeClause = " like ? escape '\\'";

}  // namespace

// ---- global settings ----

int32_t DBAccessor::getGlobalSetting(const std::string& key, std::string& value) {
  // Tells whether the row exists, not whether it holds text: a null value gives kQVSuccess and
  // leaves the caller's value as it was.
  bool found = false;
  inDatabase([&](SqlConnection& db) {
    if (auto c = queryDB(db, "select value from nd_global_setting where key = ?", {key})) {
      if (!c->next()) return;
      found = true;
      std::optional<std::string> stored = c->optionalTextAt(0);
      // Closed before secretAccount runs its own query on the same connection.
      c->close();
      // A secret lives in the Secret Service while the row holds "".
      if (StoreSecrets::isSecretGlobalKey(key) && (!stored || stored->empty())) {
        // Asked only when the row is empty, so a token that an older version left in the file wins
        // until moveSecretsOutOfDatabase has moved it.
        if (auto secret = secrets_->getGlobal(key, secretAccount(db))) stored = std::move(secret);
      }
      if (stored) value = *stored;
    }
  });
  return found ? kQVSuccess : kQVNotFound;
}

int32_t DBAccessor::setGlobalSetting(const std::string& key, const std::string& value) {
  inDatabase([&](SqlConnection& db) { implSetGlobalSetting(key, value, db); });
  return kQVSuccess;
}

// The same lookup for callers that already hold the connection. It has no result code: when the
// key is missing, value stays unchanged, so callers start with a text whose content they can
// recognise.
void DBAccessor::implGetGlobalSetting(const std::string& key, std::string& value,
                                      SqlConnection& db) {
  std::optional<std::string> stored;
  bool found = false;
  if (auto c = queryDB(db, "select value from nd_global_setting where key = ?", {key})) {
    if (c->next()) {
      found = true;
      stored = c->optionalTextAt(0);
    }
  }
  if (!found) return;
  if (StoreSecrets::isSecretGlobalKey(key) && (!stored || stored->empty())) {
    if (auto secret = secrets_->getGlobal(key, secretAccount(db))) stored = std::move(secret);
  }
  if (stored) value = *stored;
}

// Names the account under which tokens are filed. "curUserID" must remain a plain key: if it
// counted as secret, implGetGlobalSetting would call this method again without end.
std::string DBAccessor::secretAccount(SqlConnection& db) {
  std::string idText;
  implGetGlobalSetting("curUserID", idText, db);
  return std::to_string(store::parseDecimal(idText));
}

void DBAccessor::dropSecretsOfOtherAccounts(int64_t userID) {
  // The identifier is written in the same decimal form that secretAccount returns, so the tokens
  // of the account to keep are recognised as its own.
  secrets_->dropTokensOfOtherAccounts(std::to_string(userID));
}

void DBAccessor::implSetGlobalSetting(const std::string& key, const std::string& value,
                                      SqlConnection& db) {
  if (StoreSecrets::isSecretGlobalKey(key)) {
    // Kept for the account signed in now: set "curUserID" first.
    secrets_->putGlobal(key, value, secretAccount(db));
    // The row is emptied but not deleted, because getGlobalSetting reports a key without a row as
    // not found and would not ask for its secret.
    updateDB(db, "update nd_global_setting set value = ? where key = ?", {std::string(), key});
    return;
  }
  // An update alone: a key that has no row yet is not created. The rows come from step 0 of the
  // migrations and from ensureHttpsSetting.
  updateDB(db, "update nd_global_setting set value = ? where key = ?", {value, key});
}

// Fields whose key has no row keep the caller's values. The tokens and the schema version match no
// branch and are passed over.
int32_t DBAccessor::getGlobalSettingInfo(GlobalSettingInfo& info) {
  inDatabase([&](SqlConnection& db) {
    auto c = queryDB(db, "select key, value from nd_global_setting");
    if (!c) return;
    while (c->next()) {
      std::string key = c->textAt(0);
      std::string value = c->textAt(1);
      if (key == "curUserID") {
        info.curUserID = store::parseDecimal(value);
      } else if (key == "computerName") {
        info.computerName = value;
      } else if (key == "isAutoRun") {
        info.isAutoRun = store::parseFlag(value);
      } else if (key == "isDesktopNotify") {
        info.isDesktopNotify = store::parseFlag(value);
      } else if (key == "isHttps") {
        info.isHttpsProtection = store::parseFlag(value);
      } else if (key == "isLanSync") {
        info.isLanSync = store::parseFlag(value);
      }
    }
  });
  return kQVSuccess;
}

int32_t DBAccessor::refreshAccessToken(const std::string& accessToken,
                                       const std::string& refreshToken) {
  // Both tokens are filed under the account in "curUserID", so that row must already name their
  // owner.
  inTransaction([&](SqlConnection& db) {
    implSetGlobalSetting("accessToken", accessToken, db);
    implSetGlobalSetting("refreshToken", refreshToken, db);
  });
  return kQVSuccess;
}

// ---- accounts and recent files ----

int32_t DBAccessor::getUserInfo(UserInfo& info) {
  // The caller puts the identifier into info first; the other fields are filled from its row, or
  // left alone when there is none.
  if (info.userID == kQVInvalidID) {
    VXLogError("refused: no account identifier");
    return kQVNotFound;
  }
  int32_t result = kQVNotFound;
  inDatabase([&](SqlConnection& db) {
    if (auto c = queryDB(db, "select name, gmt_last_login from nd_users where user_id = ?",
                         {info.userID})) {
      if (c->next()) {
        info.name = c->textAt(0);
        info.gmtLastLogin = c->int64At(1);
        result = kQVSuccess;
      }
    }
  });
  return result;
}

int32_t DBAccessor::getAllUserName(std::vector<std::string>& names) {
  // Names are added to the list without clearing it. They come from the settings table, which
  // logout leaves in place, so accounts that have signed out are listed too.
  inDatabase([&](SqlConnection& db) {
    if (auto c = queryDB(db, "select name from nd_user_setting_info"))
      while (c->next()) names.push_back(c->textAt(0));
  });
  return kQVSuccess;
}

int32_t DBAccessor::getRecentlyFiles(std::vector<std::string>& files) {
  // The list is emptied up front, so it holds nothing from before even when the account has no row
  // and kQVNotFound is returned. A null column gives kQVSuccess with an empty list.
  files.clear();
  int32_t result = kQVNotFound;
  inDatabase([&](SqlConnection& db) {
    auto c = queryDB(db, "select recently_files from nd_users where user_id = ?", {curUserID()});
    if (!c || !c->next()) return;
    result = kQVSuccess;
    if (c->isNull(0)) return;
    auto bytes = c->blobAt(0);
    std::string text(bytes.begin(), bytes.end());
    size_t start = 0;
    // Splits at each line feed and keeps empty parts: "a\nb" gives "a" and "b", "a\n" gives "a"
    // and an empty text, and an empty value gives one empty text.
    while (true) {
      size_t nl = text.find('\n', start);
      files.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  });
  return result;
}

// The entries must be joined with line feeds, the separator getRecentlyFiles splits at; an entry
// that contains one would come back as two. This updates the account's row and does not create it.
int32_t DBAccessor::setRecentlyFiles(const std::string& joined, StoreWrite kind) {
  write(kind, [&](SqlConnection& db) {
    updateDB(db, "update nd_users set recently_files = ? where user_id = ?", {joined, curUserID()});
  });
  return kQVSuccess;
}

// ---- user settings ----

int32_t DBAccessor::getUserSettingInfo(UserSettingInfo& info) {
  inDatabase([&](SqlConnection& db) { implGetUserSettingInfo(info, db); });
  return kQVSuccess;
}

// info.userID selects the row and must be set by the caller. If there is no such row, the record
// is left as it was, so defaults set beforehand remain.
void DBAccessor::implGetUserSettingInfo(UserSettingInfo& info, SqlConnection& db) {
  if (info.userID == kQVInvalidID) {
    VXLogError("refused: no account identifier");
    return;
  }
  // All columns by name: during the migrations the row may not have
  // samba_status yet, which then keeps the record's value.
  auto c = queryDB(db, "select * from nd_user_setting_info where user_id = ?", {info.userID});
  if (!c || !c->next()) return;
  // A column the table lacks has a negative index and is skipped. The cast to the field's own type
  // lets one helper serve numeric fields of different types.
  auto setInt = [&](const char* column, auto& field) {
    int i = c->columnIndex(column);
    if (i >= 0) field = static_cast<std::remove_reference_t<decltype(field)>>(c->int64At(i));
  };
  auto setText = [&](const char* column, std::string& field) {
    int i = c->columnIndex(column);
    if (i >= 0) field = c->textAt(i);
  };
  setInt("user_id", info.userID);
  setText("name", info.name);
  setText("root_dir", info.rootDir);
  setInt("proxy_main_type", info.proxyMainType);
  setInt("proxy_type", info.proxyType);
  setText("ip", info.ip);
  setInt("port", info.port);
  // Starts from the record's own value, so a missing column leaves the flag unchanged; a number
  // other than 0 reads as true.
  int64_t needAuth = info.isNeedAuth ? 1 : 0;
  setInt("need_auth", needAuth);
  info.isNeedAuth = needAuth != 0;
  setText("proxy_user", info.proxyName);
  setText("proxy_password", info.proxyPassword);
  setInt("down_limit_type", info.downBandwidthType);
  setInt("max_download_speed", info.maxDownloadSpeed);
  setInt("up_limit_type", info.upBandwidthType);
  setInt("max_upload_speed", info.maxUploadSpeed);
  setInt("samba_status", info.sambaStatus);
  c->close();
  // implSetUserSettingInfo leaves the column empty, so this is the usual way to the password. Text
  // still in the column from an older version is used as it is.
  if (info.proxyPassword.empty()) {
    if (auto secret = secrets_->getProxyPassword(info.userID)) info.proxyPassword = *secret;
  }
}

int32_t DBAccessor::setUserSettingInfo(const UserSettingInfo& info) {
  inDatabase([&](SqlConnection& db) { implSetUserSettingInfo(info, db); });
  return kQVSuccess;
}

// Writes the whole record, so to change one setting load it with getUserSettingInfo first;
// otherwise the other columns take the values of a fresh record. That includes the proxy password,
// which is handed over even when empty.
void DBAccessor::implSetUserSettingInfo(const UserSettingInfo& info, SqlConnection& db) {
  if (info.userID == kQVInvalidID) {
    VXLogError("refused: no account identifier");
    return;
  }
  bool exists = false;
  if (auto c =
          queryDB(db, "select user_id from nd_user_setting_info where user_id = ?", {info.userID}))
    exists = c->next();
  secrets_->putProxyPassword(info.userID, info.proxyPassword);
  // Bound in place of the real password in both statements, so the file does not receive it.
  const std::string storedPassword;
  if (exists) {
    updateDB(db,
             "update nd_user_setting_info set name = ?, root_dir = ?, proxy_main_type = ?, "
             "proxy_type = ?, ip = ?, port = ?, need_auth = ?, proxy_user = ?, proxy_password = ?, "
             "down_limit_type = ?, max_download_speed = ?, up_limit_type = ?, max_upload_speed = "
             "?, samba_status = ? where user_id = ?",
             {info.name, info.rootDir, info.proxyMainType, info.proxyType, info.ip, info.port,
              info.isNeedAuth ? 1 : 0, info.proxyName, storedPassword, info.downBandwidthType,
              info.maxDownloadSpeed, info.upBandwidthType, info.maxUploadSpeed, info.sambaStatus,
              info.userID});
  } else {
    // Values are bound by position. The identifier comes first here but last in the update, where
    // it fills the where clause, so a new column has to be added to both lists at the matching
    // place.
    updateDB(
        db,
        "insert into nd_user_setting_info (user_id, name, root_dir, proxy_main_type, "
        "proxy_type, ip, port, need_auth, proxy_user, proxy_password, down_limit_type, "
        "max_download_speed, up_limit_type, max_upload_speed, samba_status) values (?, ?, ?, "
        "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {info.userID, info.name, info.rootDir, info.proxyMainType, info.proxyType, info.ip,
         info.port, info.isNeedAuth ? 1 : 0, info.proxyName, storedPassword, info.downBandwidthType,
         info.maxDownloadSpeed, info.upBandwidthType, info.maxUploadSpeed, info.sambaStatus});
  }
}

// Finds the account in the global settings and then loads its row. kQVSuccess means an account is
// signed in; if it has no settings row, only info.userID has been set.
int32_t DBAccessor::loadCurUserSettingInfo(UserSettingInfo& info) {
  GlobalSettingInfo global;
  (void)getGlobalSettingInfo(global);
  if (global.curUserID == kQVInvalidID) return kQVNoCurrentUser;
  info.userID = global.curUserID;
  (void)getUserSettingInfo(info);
  return kQVSuccess;
}

int32_t DBAccessor::loadAllSettingInfo(GlobalSettingInfo& global, UserSettingInfo& settings,
                                       UserInfo& user) {
  (void)getGlobalSettingInfo(global);
  // Without a signed-in account this still succeeds and leaves settings and user untouched, so
  // callers tell the cases apart by global.curUserID.
  if (global.curUserID != kQVInvalidID) {
    settings.userID = global.curUserID;
    user.userID = global.curUserID;
    (void)getUserSettingInfo(settings);
    (void)getUserInfo(user);
  }
  return kQVSuccess;
}

// ---- exclusions ----

int32_t DBAccessor::getExcludeDirs(std::vector<std::string>& dirs) {
  // Paths are stored as given but returned in lower case, so compare them with lowercased paths.
  // The sorting is done on the stored spelling, and the results are added to what dirs already
  // holds.
  inDatabase([&](SqlConnection& db) {
    if (auto c = queryDB(db,
                         "select exclude_dir_path from nd_exclude_dir where user_id = ? order by "
                         "exclude_dir_path",
                         {curUserID()})) {
      while (c->next()) dirs.push_back(records::lowercased(c->textAt(0)));
    }
  });
  return kQVSuccess;
}

int32_t DBAccessor::setExcludeDirs(const std::vector<std::string>& dirs, int64_t userID) {
  // Wrapped in a transaction because the old list is deleted before the new one is written; a
  // reader should not find the list half filled.
  inTransaction([&](SqlConnection& db) { implSetExcludeDirs(dirs, userID, db); });
  return kQVSuccess;
}

namespace {

// Deletes the index rows of `userID` below `path`: folders, the chunk rows of
// the files, then the files.
void purgeBelow(DBAccessor& store, SqlConnection& db, const std::string& path, int64_t userID) {
  std::string pattern = store::likePrefixPattern(path);
  store.updateDB(
      db,
      std::string("delete from nd_directories where abs_path") + kLikeClause + " and user_id = ?",
      {pattern, userID});
  // Must run before the files are deleted: the chunk rows hold no path and are found through
  // nd_files, so afterwards the inner select would match nothing and they would stay behind.
  store.updateDB(db,
                 std::string("delete from nd_files_parts where user_id = ? and file_id in (select "
                             "file_id from nd_files where abs_path") +
                     kLikeClause + " and user_id = ?)",
                 {userID, pattern, userID});
  store.updateDB(
      db, std::string("delete from nd_files where abs_path") + kLikeClause + " and user_id = ?",
      {pattern, userID});
}

}  // namespace

// Replaces the whole list; an empty dirs just removes the exclusions. For each new path the index
// rows below it are deleted too, but dropping a path from the list does not bring its rows back.
int32_t DBAccessor::implSetExcludeDirs(const std::vector<std::string>& dirs, int64_t userID,
                                       SqlConnection& db) {
  updateDB(db, "delete from nd_exclude_dir where user_id = ?", {userID});
  for (const auto& path : dirs) {
    updateDB(db, "insert into nd_exclude_dir (user_id, exclude_dir_path) values (?, ?)",
             {userID, path});
    purgeBelow(*this, db, path, userID);
  }
  return kQVSuccess;
}

int32_t DBAccessor::setExcludeDirs(const std::vector<std::string>& dirs, int64_t userID,
                                   std::vector<QVFileInfo>& shouldRemoveFiles,
                                   std::vector<QVDirInfo>& shouldRemoveFolders) {
  // Does the same replacement as implSetExcludeDirs, but first reports what the purge is about to
  // delete, so that the caller can deal with those files and folders.
  inTransaction([&](SqlConnection& db) {
    updateDB(db, "delete from nd_exclude_dir where user_id = ?", {userID});
    for (const auto& path : dirs) {
      updateDB(db, "insert into nd_exclude_dir (user_id, exclude_dir_path) values (?, ?)",
               {userID, path});
      std::string pattern = store::likePrefixPattern(path);
      // Read before purgeBelow deletes the rows. Only status 0 is reported, though the purge takes
      // rows of any status. With overlapping paths such as "/a" and "/a/b" a row is reported once,
      // as the first purge has already removed it.
      if (auto c = queryDB(db,
                           std::string("select * from nd_files where abs_path") + kLikeClause +
                               " and status = ? and user_id = ? order by abs_path desc",
                           {pattern, 0, userID})) {
        while (c->next()) shouldRemoveFiles.push_back(store::fileFromRow(*c));
      }
      // Descending order puts a folder before its parent, "/a/b/c" before "/a/b", so the list can
      // be worked through from the inside out.
      if (auto c =
              queryDB(db,
                      std::string("select * from nd_directories where abs_path") + kLikeClause +
                          " and status = ? and user_id = ? order by abs_path desc",
                      {pattern, 0, userID})) {
        while (c->next()) shouldRemoveFolders.push_back(store::dirFromRow(*c));
      }
      purgeBelow(*this, db, path, userID);
    }
  });
  return kQVSuccess;
}

// ---- clearing an account ----

int32_t DBAccessor::implClearUserAllInfo(int64_t userID, bool isSettingExcluded,
                                         SqlConnection& db) {
  // Refused but reported as kQVSuccess, so a logout with no account signed in simply carries on.
  if (userID == kQVInvalidID) {
    VXLogError("refused: no account identifier");
    return kQVSuccess;
  }
  updateDB(db, "delete from nd_directories where user_id = ?", {userID});
  updateDB(db, "delete from nd_files where user_id = ?", {userID});
  updateDB(db, "delete from nd_files_parts where user_id = ?", {userID});
  // Matched by owner_id, so groups recorded under this account go even when their own user_id
  // differs.
  updateDB(db, "delete from nd_groups where owner_id = ?", {userID});
  updateDB(db, "delete from nd_users where user_id = ?", {userID});
  implDropFolderIdentities(userID, nullptr, db);
  // A null target means all spaces of the account; a pointer would limit the deletion to one.
  implDropKeptOpenFiles(userID, nullptr, db);
  implDropFileSteps(userID, nullptr, db);
  if (!isSettingExcluded) {
    updateDB(db, "delete from nd_user_setting_info where user_id = ?", {userID});
    updateDB(db, "delete from nd_exclude_dir where user_id = ?", {userID});
    // The proxy password lives outside the database, so deleting the settings row would not remove
    // it.
    secrets_->clearProxyPassword(userID);
  }
  return kQVSuccess;
}

}  // namespace vx
