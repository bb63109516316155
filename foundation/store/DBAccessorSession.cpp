// Sign-in, log-out and the status roll-back.
#include "foundation/base/Log.h"
#include "foundation/store/DBAccessor.h"
#include "foundation/store/StoreRows.h"

namespace vx {

// Signs an account in within one transaction: the global settings first, then a fresh start for
// its index, then its account and group rows.
void DBAccessor::initUserInfo(int64_t userID, const std::string& accessToken,
                              const std::string& refreshToken, const std::string& computerName,
                              const UserInfo& userInfo, const SyncSource& selfGroupInfo,
                              bool isSettingExcluded, const UserSettingInfo& settingInfoIfNeed,
                              const std::vector<std::string>& excludeDirsIfNeed) {
  inTransaction([&](SqlConnection& db) {
    // Must precede the tokens, which are filed under the account read back from this row. In
    // another order they would go to the account signed in before.
    implSetGlobalSetting("curUserID", stringWithFormat("%lld", static_cast<long long>(userID)), db);
    implSetGlobalSetting("accessToken", accessToken, db);
    implSetGlobalSetting("refreshToken", refreshToken, db);
    implSetGlobalSetting("computerName", computerName, db);
    // With isSettingExcluded the stored settings, exclusions and proxy password survive this call;
    // without it they are removed here and written anew below.
    implClearUserAllInfo(userID, isSettingExcluded, db);
    if (!isSettingExcluded) {
      // The settings row belongs to the account being signed in.
      UserSettingInfo settings = settingInfoIfNeed;
      settings.userID = userID;
      implSetUserSettingInfo(settings, db);
      implSetExcludeDirs(excludeDirsIfNeed, userID, db);
    }
    // The clearing above also deletes the nd_users row of userID, so a normal sign-in takes the
    // insert branch.
    bool userExists = false;
    if (auto c = queryDB(db, "select * from nd_users where user_id = ?", {userInfo.userID}))
      userExists = c->next();
    if (userExists) {
      updateDB(db, "update nd_users set name = ?, gmt_last_login = ? where user_id = ?",
               {userInfo.name, userInfo.gmtLastLogin, userInfo.userID});
    } else {
      updateDB(db, "insert into nd_users (user_id, name, gmt_last_login) values (?, ?, ?)",
               {userInfo.userID, userInfo.name, userInfo.gmtLastLogin});
    }
    bool groupExists = false;
    if (auto c = queryDB(db, "select * from nd_groups where user_id = ? and owner_id = ?",
                         {selfGroupInfo.userID, selfGroupInfo.userID}))
      groupExists = c->next();
    if (!groupExists) {
      // An empty group name is stored as null, not as empty text.
      SqlValue groupName =
          selfGroupInfo.groupName.empty() ? SqlValue() : SqlValue(selfGroupInfo.groupName);
      updateDB(db,
               "insert into nd_groups (user_id, user_type, local_group_name, last_sync_version, "
               "owner_id) values (?, ?, ?, ?, ?)",
               {selfGroupInfo.userID, selfGroupInfo.userType, groupName, selfGroupInfo.localVersion,
                selfGroupInfo.userID});
    }
  });
}

void DBAccessor::logout() {
  inTransaction([&](SqlConnection& db) {
    std::string idText;
    implGetGlobalSetting("curUserID", idText, db);
    // Passing true keeps the settings, exclusions and proxy password, so they are still there at
    // the next sign-in.
    implClearUserAllInfo(store::parseDecimal(idText), true, db);
    // The tokens are the leaving account's: removed before it is.
    implSetGlobalSetting("accessToken", "", db);
    implSetGlobalSetting("refreshToken", "", db);
    implSetGlobalSetting("curUserID", "0", db);
  });
  // The accessor drops the account only after the transaction, which still had to find it in
  // "curUserID".
  initWithUserID(kQVInvalidID, "");
}

int32_t DBAccessor::rollbackToNormalStatus() {
  setLatestTempFileID(0);
  inTransaction([&](SqlConnection& db) {
    int64_t user = curUserID();
    // Rows with negative identifiers go for all accounts, while those with status -1 go only for
    // the current one.
    updateDB(db, "delete from nd_directories where directory_id < 0");
    updateDB(db, "delete from nd_files where file_id < 0");
    updateDB(db, "delete from nd_directories where status = ? and user_id = ?", {-1, user});
    updateDB(db, "delete from nd_files where status = ? and user_id = ?", {-1, user});
    // Files with status -4 or -3 keep their row and return to status 0, again for all accounts.
    updateDB(db, "update nd_files set status = ? where status = ? or status = ?", {0, -4, -3});
  });
  return kQVSuccess;
}

}  // namespace vx
