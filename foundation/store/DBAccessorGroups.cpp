// Sync sources and the path moves of team-space renames and root moves.
#include "foundation/base/Log.h"
#include "foundation/store/DBAccessor.h"
#include "foundation/store/StoreRows.h"

namespace vx {

// Keeps the list of sync sources in nd_groups, one row per space and owning account, with the
// version each was last synced to, and moves stored paths when a space is renamed or the root
// folder changes. addGroup has to come before setLocalVersion, which updates a row but never
// creates one. Both kinds of path move go through rewritePrefix, run inside a transaction so that
// folders, files and exclusions change their prefix together.
int32_t DBAccessor::loadGroupInfo(int64_t ownerID, std::map<int64_t, SyncSource>& groupsInfo) {
  // Only the signed-in account's list is handed out; for another owner the map stays as it was.
  if (ownerID != curUserID()) {
    VXLogError("refused: %lld is not the signed-in account", static_cast<long long>(ownerID));
    return kQVSuccess;
  }
  inDatabase([&](SqlConnection& db) {
    if (auto c = queryDB(db,
                         "select user_id, user_type, local_group_name, last_sync_version from "
                         "nd_groups where owner_id = ?",
                         {ownerID})) {
      while (c->next()) {
        SyncSource source;
        source.userID = c->int64At(0);
        source.userType = c->int32At(1);
        source.groupName = c->textAt(2);
        source.localVersion = c->int64At(3);
        // The map is not emptied first: a source already in it is replaced and others remain.
        groupsInfo[source.userID] = std::move(source);
      }
    }
  });
  return kQVSuccess;
}

// Adds the space only if the owner does not have it yet. An existing row keeps its name and its
// sync version, so a repeated call does not reset progress. With isSelf the source is its own
// owner, so user_id and owner_id are equal.
int32_t DBAccessor::addGroup(const SyncSource& group, bool isSelf) {
  inDatabase([&](SqlConnection& db) {
    int64_t owner = isSelf ? group.userID : curUserID();
    bool exists = false;
    if (auto c = queryDB(db, "select pk_id from nd_groups where user_id = ? and owner_id = ?",
                         {group.userID, owner}))
      exists = c->next();
    if (exists) return;
    SqlValue groupName = group.groupName.empty() ? SqlValue() : SqlValue(group.groupName);
    updateDB(db,
             "insert into nd_groups (user_id, user_type, local_group_name, last_sync_version, "
             "owner_id) values (?, ?, ?, ?, ?)",
             {group.userID, group.userType, groupName, group.localVersion, owner});
  });
  return kQVSuccess;
}

// Forgets a space and what was stored for it, in one transaction, so no file or chunk rows are
// left pointing at a space that is gone. Only the database is changed here.
int32_t DBAccessor::removeGroup(int64_t groupID) {
  inTransaction([&](SqlConnection& db) {
    int64_t user = curUserID();
    updateDB(db, "delete from nd_groups where user_id = ? and owner_id = ?", {groupID, user});
    updateDB(db, "delete from nd_files where target_user_id = ? and user_id = ?", {groupID, user});
    updateDB(db, "delete from nd_directories where target_user_id = ? and user_id = ?",
             {groupID, user});
    updateDB(db, "delete from nd_files_parts where target_user_id = ? and user_id = ?",
             {groupID, user});
    // The pointer limits the deletion to this space; a null pointer would drop the identities of
    // the whole account.
    implDropFolderIdentities(user, &groupID, db);
    implDropKeptOpenFiles(user, &groupID, db);
    implDropFileSteps(user, &groupID, db);
  });
  return kQVSuccess;
}

// Table, column and extraWhere become part of the SQL text, so they must be fixed strings from the
// code; paths travel as parameters. The caller has to supply "uid" in params. Moving "/a/Team/" to
// "/a/Crew/" turns "/a/Team/x.txt" into "/a/Crew/" plus the text from character 9 on, giving
// "/a/Crew/x.txt".
void DBAccessor::rewritePrefix(SqlConnection& db, const char* table, const char* column,
                               const std::string& from, const std::string& to,
                               const std::string& extraWhere, SqlParams params,
                               bool exactPrefixOnly) {
  // Only the leading `from` is replaced: the new text is `to` followed by
  // whatever came after the first length(from) characters. The LIKE pattern
  // escapes "\", "%" and "_" so they match only themselves.
  std::string col(column);
  std::string sql = "update " + std::string(table) + " set " + col + " = :new || substr(" + col +
                    ", length(:old) + 1) where " + col +
                    " like :pattern escape '\\' and user_id = :uid";
  // SQLite's LIKE ignores the case of A-Z by default, so "/a/team/x" would also match the prefix
  // "/a/Team/". This second test compares the prefix exactly and shuts such rows out.
  if (exactPrefixOnly) sql += " and substr(" + col + ", 1, length(:old)) = :old";
  sql += extraWhere;
  params["new"] = to;
  params["old"] = from;
  params["pattern"] = store::likePrefixPattern(from);
  updateDB(db, sql, params);
}

// Renames the space and moves its stored paths as one step, so the name never disagrees with the
// paths below it. Folder and file paths must match the old prefix exactly.
int32_t DBAccessor::migrateGroup(int64_t groupID, const std::string& rootDir,
                                 const std::string& newGroupName, const std::string& oldAbsPath,
                                 const std::string& newAbsPath) {
  (void)rootDir;  // the exclusion rows are rewritten by the same leading-prefix rule
  inTransaction([&](SqlConnection& db) {
    int64_t user = curUserID();
    updateDB(db, "update nd_groups set local_group_name = ? where user_id = ? and owner_id = ?",
             {newGroupName, groupID, user});
    rewritePrefix(db, "nd_directories", "abs_path", oldAbsPath, newAbsPath, "", {{"uid", user}},
                  true);
    rewritePrefix(db, "nd_files", "abs_path", oldAbsPath, newAbsPath, "", {{"uid", user}}, true);
    // Exclusions come back lower-cased from getExcludeDirs and are often
    // stored that way: they follow the move whatever the case of A-Z.
    rewritePrefix(db, "nd_exclude_dir", "exclude_dir_path", oldAbsPath, newAbsPath, "",
                  {{"uid", user}}, false);
  });
  return kQVSuccess;
}

// kQVSuccess means the name is free and kQVAlreadyExist that it is taken; kQVDBQueryFailed stays
// when no count could be read.
int32_t DBAccessor::isGroupNameAvailable(const std::string& name) {
  int32_t result = kQVDBQueryFailed;
  inDatabase([&](SqlConnection& db) {
    if (auto c = queryDB(
            db, "select count(*) from nd_groups where owner_id = ? and local_group_name = ?",
            {curUserID(), name})) {
      if (c->next()) result = c->int64At(0) > 0 ? kQVAlreadyExist : kQVSuccess;
    }
  });
  return result;
}

int32_t DBAccessor::setLocalVersion(int64_t groupID, int64_t localVersion) {
  if (groupID == kQVInvalidID) {
    VXLogError("refused: no space identifier");
    return kQVSuccess;
  }
  inDatabase([&](SqlConnection& db) {
    updateDB(db, "update nd_groups set last_sync_version = ? where user_id = ? and owner_id = ?",
             {localVersion, groupID, curUserID()});
  });
  return kQVSuccess;
}

// localVersion is written only when the row exists, so a caller's starting value survives
// kQVNotFound.
int32_t DBAccessor::getLocalVersion(int64_t groupID, int64_t& localVersion) {
  if (groupID == kQVInvalidID) {
    VXLogError("refused: no space identifier");
    return kQVNotFound;
  }
  int32_t result = kQVNotFound;
  inDatabase([&](SqlConnection& db) {
    if (auto c = queryDB(
            db, "select last_sync_version from nd_groups where user_id = ? and owner_id = ?",
            {groupID, curUserID()})) {
      if (c->next()) {
        localVersion = c->int64At(0);
        result = kQVSuccess;
      }
    }
  });
  return result;
}

int32_t DBAccessor::moveRootDir(const std::string& srcRootDir, const std::string& dstRootDir) {
  inTransaction([&](SqlConnection& db) { implMoveRootDir(srcRootDir, dstRootDir, db); });
  return kQVSuccess;
}

// Runs on the caller's connection and opens no transaction, so the caller must hold one, as
// moveRootDir does. The setting and the stored paths have to change together: a new root with old
// paths would match nothing on disk. Rows of all the account's spaces are covered, since only
// user_id and the prefix select them.
void DBAccessor::implMoveRootDir(const std::string& srcRootDir, const std::string& dstRootDir,
                                 SqlConnection& db) {
  int64_t user = curUserID();
  updateDB(db, "update nd_user_setting_info set root_dir = ? where user_id = ?",
           {dstRootDir, user});
  rewritePrefix(db, "nd_directories", "abs_path", srcRootDir, dstRootDir, "", {{"uid", user}},
                true);
  rewritePrefix(db, "nd_files", "abs_path", srcRootDir, dstRootDir, "", {{"uid", user}}, true);
  rewritePrefix(db, "nd_exclude_dir", "exclude_dir_path", srcRootDir, dstRootDir, "",
                {{"uid", user}}, false);
}

}  // namespace vx
