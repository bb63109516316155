// Folder index and the index listings.
#include <algorithm>

#include "foundation/base/Log.h"
#include "foundation/store/DBAccessor.h"
#include "foundation/store/StoreRows.h"

namespace vx {

namespace {

constexpr const char* kDirColumns =
    "directory_id, name, abs_path, parent_id, status, gmt_create, gmt_modified";
constexpr const char* kListFileColumns =
    "file_id, name, extention, size, hash_md5, version, abs_path, directory_id, status, "
    "gmt_create, gmt_modified";

// Compares with kQVInvalidID only, so a negative identifier passes. Callers leave before they
// touch the index when this gives true. Without it, an update by directory_id could match parked
// rows, since changeDirToTodo() gives them this very value.
bool refuse(int64_t id) {
  if (id != kQVInvalidID) return false;
  VXLogError("refused: no folder identifier");
  return true;
}

// Brings the path to store::fileForm first and then cuts after the last slash: "/a/b" gives "b",
// and a path without a slash comes back whole. moveDir() uses it to keep the name column in step
// with the new path.
std::string lastComponent(const std::string& path) {
  std::string p = store::fileForm(path);
  auto slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The rows at or below the path `:old` that belong to another folder than
// `:dir`: a folder the service knows (a positive identifier) holding `:old`
// itself, and the folder rows descending from it by parent identifier. Such
// a row is there when the service made a new folder under the old name of
// one that moved away, and the new folder's row was written before the move
// was carried out here. Rows without an identity of their own (identifier
// 0, parked) are never counted as another folder's.
std::string otherFolders(const char* column) {
  // Say folder 5 moved from /a to /b while the service made folder 9 at /a, with folder 10 (parent
  // 9) below it. The first select finds 9, the recursion adds 10, and a subfolder 6 with parent 5
  // is never reached, so 6 follows the move and 10 stays. The substr comparison is needed because
  // LIKE ignores the case of ASCII letters, and the plain union drops repeated rows, so a loop
  // among parent identifiers still ends. With no other folder the set is empty and "not in" holds
  // back no row.
  return std::string(
             "(with recursive other(pk, id) as (select pk_id, directory_id from "
             "nd_directories where abs_path = :old and directory_id > 0 and "
             "directory_id != :dir and user_id = :uid union select d.pk_id, "
             "d.directory_id from nd_directories d join other o on d.parent_id = o.id "
             "where d.abs_path like :pattern escape '\\' and substr(d.abs_path, 1, "
             "length(:old)) = :old and d.abs_path != :old and d.directory_id != 0 and "
             "d.directory_id != :dir and d.user_id = :uid) select ") +
         column + " from other)";
}
// Conditions leaving out the rows of another folder (see otherFolders()).
std::string notOtherFolderRow() { return " and pk_id not in " + otherFolders("pk"); }
// File rows are tied to their folder by directory_id, so they are tested by folder identifier and
// not by pk_id. The set holds no identifier 0, so a file row with directory_id 0 is still chosen
// by its path alone.
std::string notInOtherFolder() { return " and directory_id not in " + otherFolders("id"); }

}  // namespace

// Only builds the statement. It changes the index once it is run, for instance by
// executeUpdateWithSQLDicts(), which runs a list of such dictionaries in one transaction. The
// account is fixed here, at building time, not when the statement runs.
SQLDict DBAccessor::dictionaryOfAddDir(int64_t targetUserID, QVDirInfo& d) {
  SQLDict dict;
  if (refuse(d.dirID)) {
    dict.sqlString = "select 1";  // changes nothing, keeps the batch valid
    return dict;
  }
  dict.sqlString =
      "insert into nd_directories (directory_id, name, user_id, parent_id, status, gmt_create, "
      "gmt_modified, abs_path, target_user_id) values (:directory_id, :name, :user_id, :parent_id, "
      ":status, :gmt_create, :gmt_modified, :abs_path, :target_user_id)";
  // The keys are the placeholder names without their colon, so a column added to the insert needs
  // its name in the column list, its placeholder in the values and its entry here.
  dict.paramsDict = {{"directory_id", d.dirID},         {"name", d.dirName},
                     {"user_id", curUserID()},          {"parent_id", d.dirPID},
                     {"status", d.dirSyncState},        {"gmt_create", d.dirCreateTime},
                     {"gmt_modified", d.dirModifyTime}, {"abs_path", d.dirAbsPath},
                     {"target_user_id", targetUserID}};
  return dict;
}

// Inserts nothing: it gives rows that are already there their new identity. The three lists are
// matched by position. If foldersInfo[0].dirID is -3, IDs[0] is 40 and pIDs[0] is 7, the row
// numbered -3 becomes folder 40 under parent 7 with status 0. An entry whose old identifier has no
// row changes nothing.
int32_t DBAccessor::addDirs(int64_t /*unused*/, const std::vector<QVDirInfo>& foldersInfo,
                            const std::vector<int64_t>& IDs, const std::vector<int64_t>& pIDs) {
  // The loop reads IDs and pIDs at each index of foldersInfo, so a shorter list would be read past
  // its end. The whole batch is dropped rather than a part of it, and only the log tells. Longer
  // lists are accepted and their surplus is ignored.
  if (IDs.size() < foldersInfo.size() || pIDs.size() < foldersInfo.size()) {
    VXLogError("refused: %d folders but %d identifiers and %d parents",
               static_cast<int>(foldersInfo.size()), static_cast<int>(IDs.size()),
               static_cast<int>(pIDs.size()));
    return kQVSuccess;
  }
  inTransaction([&](SqlConnection& db) {
    int64_t user = curUserID();
    for (size_t i = 0; i < foldersInfo.size(); ++i) {
      updateDB(db,
               "update nd_directories set directory_id = ?, parent_id = ?, status = ? where "
               "directory_id = ? and user_id = ?",
               {IDs[i], pIDs[i], 0, foldersInfo[i].dirID, user});
    }
  });
  return kQVSuccess;
}

int32_t DBAccessor::moveDir(int64_t dirID, int64_t newPID, const std::string& oldAbsPath,
                            const std::string& newAbsPath) {
  if (refuse(dirID)) return kQVSuccess;
  inTransaction([&](SqlConnection& db) {
    int64_t user = curUserID();
    // The folder's own row is matched by identifier and old path together, whatever its status.
    // The rewriting of the rows below doesn't depend on this row being found.
    updateDB(db,
             "update nd_directories set parent_id = ?, abs_path = ?, name = ? where directory_id "
             "= ? and abs_path = ? and user_id = ?",
             {newPID, newAbsPath, lastComponent(newAbsPath), dirID, oldAbsPath, user});
    // What lies below follows, except the rows of another folder that holds
    // the old path now: they stay where they are.
    rewritePrefix(db, "nd_directories", "abs_path", oldAbsPath, newAbsPath, notOtherFolderRow(),
                  {{"uid", user}, {"dir", dirID}}, true);
    // The files come after the folders, and that order works because the rows of another folder
    // were left at the old path just before. The subquery can therefore still find them and keep
    // their files in place.
    rewritePrefix(db, "nd_files", "abs_path", oldAbsPath, newAbsPath, notInOtherFolder(),
                  {{"uid", user}, {"dir", dirID}}, true);
  });
  return kQVSuccess;
}

// Removes the one folder row whose identifier and path both match, whatever its status. Rows below
// it stay; removeDirWithSub() is the call that takes a whole subtree.
int32_t DBAccessor::removeDir(int64_t dirID, const std::string& absPath) {
  inDatabase([&](SqlConnection& db) {
    updateDB(db,
             "delete from nd_directories where directory_id = ? and abs_path = ? and user_id = ?",
             {dirID, absPath, curUserID()});
  });
  return kQVSuccess;
}

// Works by path alone and takes only synchronised rows (status 0). Parked rows and rows with a
// transfer state below the path survive, so work still waiting there isn't lost with the folder.
int32_t DBAccessor::removeDirWithSub(int64_t /*unused*/, const std::string& absPath) {
  inTransaction([&](SqlConnection& db) {
    int64_t user = curUserID();
    std::string pattern = store::likePrefixPattern(absPath);
    // The part rows carry no path, so the identifier and version of each file must be read while
    // its nd_files row still exists. Deleting the files first would leave nothing to find their
    // parts by.
    std::vector<std::pair<int64_t, int64_t>> versions;
    if (auto c = queryDB(db,
                         "select file_id, version from nd_files where abs_path like ? escape '\\' "
                         "and status = ? and user_id = ?",
                         {pattern, 0, user})) {
      while (c->next()) versions.emplace_back(c->int64At(0), c->int64At(1));
    }
    // Parts are removed for the exact version only: for file 12 at version 3, parts noted for
    // version 4 of the same file stay.
    for (const auto& [fileID, version] : versions) {
      updateDB(db, "delete from nd_files_parts where file_id = ? and version = ? and user_id = ?",
               {fileID, version, user});
    }
    updateDB(
        db, "delete from nd_files where abs_path like ? escape '\\' and status = ? and user_id = ?",
        {pattern, 0, user});
    updateDB(db,
             "delete from nd_directories where abs_path like ? escape '\\' and status = ? and "
             "user_id = ?",
             {pattern, 0, user});
  });
  return kQVSuccess;
}

// Unlike moveDir(), this leaves parent_id alone and stores the name as the caller gives it,
// without deriving it from the new path. newDirName and the end of newAbsPath therefore have to
// agree on entry.
int32_t DBAccessor::renameDir(int64_t dirID, const std::string& newDirName,
                              const std::string& oldAbsPath, const std::string& newAbsPath) {
  if (refuse(dirID)) return kQVSuccess;
  inTransaction([&](SqlConnection& db) {
    int64_t user = curUserID();
    // The folder's own row is renamed whatever its status; the status condition applies only to
    // the rows rewritten below it.
    updateDB(db,
             "update nd_directories set name = ?, abs_path = ? where directory_id = ? and abs_path "
             "= ? and user_id = ?",
             {newDirName, newAbsPath, dirID, oldAbsPath, user});
    // Only synchronised rows below follow a rename, and none of another
    // folder that holds the old path now.
    rewritePrefix(db, "nd_directories", "abs_path", oldAbsPath, newAbsPath,
                  " and status = :status" + notOtherFolderRow(),
                  {{"uid", user}, {"status", 0}, {"dir", dirID}}, true);
    rewritePrefix(db, "nd_files", "abs_path", oldAbsPath, newAbsPath,
                  " and status = :status" + notInOtherFolder(),
                  {{"uid", user}, {"status", 0}, {"dir", dirID}}, true);
  });
  return kQVSuccess;
}

// Sees only synchronised rows, so a parked folder at this path is answered with kQVNotFound. In
// that case dirInfo keeps what the caller had in it.
int32_t DBAccessor::getDirInfo(const std::string& absPath, QVDirInfo& dirInfo) {
  int32_t result = kQVNotFound;
  inDatabase([&](SqlConnection& db) {
    if (auto c =
            queryDB(db,
                    std::string("select ") + kDirColumns +
                        " from nd_directories where abs_path = ? and status = ? and user_id = ?",
                    {absPath, 0, curUserID()})) {
      if (c->next()) {
        dirInfo = store::dirFromRow(*c);
        result = kQVSuccess;
      }
    }
  });
  return result;
}

// Parks a folder: the row loses its identifier and gets status -5, which getTodoFoldersAndFiles()
// looks for. From then on the path is what tells it from other parked rows, which is why
// removeTodoDirByAbsPath() searches by path and status. Rows below the folder aren't changed.
int32_t DBAccessor::changeDirToTodo(int64_t dirID, const std::string& absPath) {
  inDatabase([&](SqlConnection& db) {
    updateDB(db,
             "update nd_directories set directory_id = ?, status = ? where directory_id = ? and "
             "abs_path = ? and user_id = ?",
             {kQVInvalidID, -5, dirID, absPath, curUserID()});
  });
  return kQVSuccess;
}

namespace {

// Binds the pattern, the parked status -5 and the account in this order, so a statement passed in
// must have its three placeholders in the same order. A query that gives no cursor counts as 0.
int64_t countBelow(DBAccessor& store, SqlConnection& db, const char* sql, const std::string& path,
                   int64_t user) {
  if (auto c = store.queryDB(db, sql, {store::likePrefixPattern(path), -5, user}))
    if (c->next()) return c->int64At(0);
  return 0;
}

constexpr const char* kParkedFilesBelow =
    "select count(file_id) from nd_files where abs_path like ? escape '\\' and status = ? and "
    "user_id = ?";
constexpr const char* kParkedDirsBelow =
    "select count(directory_id) from nd_directories where abs_path like ? escape '\\' and status "
    "= ? and user_id = ?";

}  // namespace

// The answer is carried in the result code: kQVFileAccessErr means that at least one parked file
// or folder row matches the path, kQVSuccess that there is none. The folders are counted only when
// no parked file was found.
int32_t DBAccessor::needChangeToTodo(const std::string& absPath) {
  int32_t result = kQVSuccess;
  inDatabase([&](SqlConnection& db) {
    int64_t user = curUserID();
    if (countBelow(*this, db, kParkedFilesBelow, absPath, user) > 0 ||
        countBelow(*this, db, kParkedDirsBelow, absPath, user) > 0)
      result = kQVFileAccessErr;
  });
  return result;
}

// Gives one of three answers: kQVTaskCancelled when a synchronised folder row already stands at
// exactly this path, kQVFileAccessErr when enough parked rows match the path, and kQVSuccess
// otherwise. The first takes precedence over the second.
int32_t DBAccessor::needRetryTodoDir(const std::string& absPath) {
  int32_t result = kQVSuccess;
  inDatabase([&](SqlConnection& db) {
    int64_t user = curUserID();
    if (auto c = queryDB(db,
                         "select count(directory_id) from nd_directories where abs_path = ? and "
                         "status = ? and user_id = ?",
                         {absPath, 0, user})) {
      if (c->next() && c->int64At(0) > 0) {
        result = kQVTaskCancelled;
        // Leaves only the lambda. The result set just before is what the method returns, and the
        // counts below are skipped so that they can't replace it.
        return;
      }
    }
    // One parked file is enough, but one parked folder row is not: 0 files and 1 folder give
    // kQVSuccess, 0 files and 2 folders give kQVFileAccessErr. needChangeToTodo() differs here, as
    // a single folder row already counts there.
    if (countBelow(*this, db, kParkedFilesBelow, absPath, user) > 0 ||
        countBelow(*this, db, kParkedDirsBelow, absPath, user) > 1)
      result = kQVFileAccessErr;
  });
  return result;
}

// Finds the row by its old identifier without looking at the path, so oldID must belong to a
// single folder. Parked rows share kQVInvalidID, and passing that would give them all the same new
// identity. The name and path in dirInfo aren't stored.
int32_t DBAccessor::updateDirID(int64_t oldID, const QVDirInfo& dirInfo) {
  inDatabase([&](SqlConnection& db) {
    updateDB(db,
             "update nd_directories set directory_id = ?, parent_id = ?, status = ? where "
             "directory_id = ? and user_id = ?",
             {dirInfo.dirID, dirInfo.dirPID, 0, oldID, curUserID()});
  });
  return kQVSuccess;
}

// The status condition protects a synchronised row that stands at the same path as the parked one.
int32_t DBAccessor::removeTodoDirByAbsPath(const std::string& absPath) {
  inDatabase([&](SqlConnection& db) {
    updateDB(db, "delete from nd_directories where abs_path = ? and status = ? and user_id = ?",
             {absPath, -5, curUserID()});
  });
  return kQVSuccess;
}

// Starts with the given path itself and goes up one parent at a time, deleting the parked row at
// each step. Synchronised parents are passed over without ending the walk, and the root folder's
// own row is not touched.
int32_t DBAccessor::clearAllTodoParentDir(const std::string& absPath) {
  inTransaction([&](SqlConnection& db) {
    int64_t user = curUserID();
    std::string root = rootDir();
    std::string current = absPath;
    // The walk stops at the root folder; a path outside it stops at "/".
    while (current != root && !current.empty()) {
      updateDB(db, "delete from nd_directories where abs_path = ? and status = ? and user_id = ?",
               {current, -5, user});
      // Tested after the delete, so the path that ends the walk has been handled too. With a root
      // of 8 characters, a path of 9 goes on to its parent, while one of 8 or fewer is the last.
      // The test for "/" ends the walk when there is no root to compare with.
      if (current == "/" || (!root.empty() && current.size() <= root.size())) break;
      current = store::parentDirPath(current);
    }
  });
  return kQVSuccess;
}

int32_t DBAccessor::getUserAllFolders(std::vector<QVDirInfo>& myFolders,
                                      std::map<std::string, std::vector<QVDirInfo>>& groupFolders) {
  int64_t user = curUserID();
  // Without an account both results keep their earlier content, because the clearing comes after
  // this check.
  if (user == kQVInvalidID) return kQVSuccess;
  myFolders.clear();
  groupFolders.clear();
  auto readFolders = [&](std::optional<SqlCursor> c, std::vector<QVDirInfo>& out) {
    if (!c) return;
    while (c->next()) {
      QVDirInfo d = store::dirFromRow(*c);
      d.dirAbsPath.clear();  // completed from the parent identifiers by the caller
      out.push_back(std::move(d));
    }
  };
  inDatabase([&](SqlConnection& db) {
    readFolders(queryDB(db,
                        std::string("select ") + kDirColumns +
                            " from nd_directories where directory_id > ?  and target_user_id = ? "
                            "and user_id = ? order by abs_path asc",
                        {0, user, user}),
                myFolders);
    // The groups are collected before the folder queries start, so no folder query runs inside the
    // loop that reads nd_groups. In that table owner_id is compared with the account, while
    // user_id names the space and is used as target_user_id below. The account's own space is left
    // out because its folders are already in myFolders.
    std::vector<std::pair<int64_t, std::string>> groups;
    if (auto c = queryDB(db,
                         "select user_id, local_group_name from nd_groups where owner_id = ? and "
                         "user_id != ?",
                         {user, user})) {
      while (c->next()) groups.emplace_back(c->int64At(0), c->textAt(1));
    }
    // A group without folders still gets an entry with an empty list. The map is keyed by the
    // local group name, so of two groups with the same name the one read later is kept.
    for (const auto& [groupID, name] : groups) {
      std::vector<QVDirInfo> folders;
      readFolders(queryDB(db,
                          std::string("select ") + kDirColumns +
                              " from nd_directories where directory_id != ? and target_user_id = "
                              "? and user_id = ? order by abs_path asc",
                          {0, groupID, user}),
                  folders);
      // The account's own folders need an identifier above 0, whereas a group's folders need only
      // one other than 0, so negative ones are listed here too.
      groupFolders[name] = std::move(folders);
    }
  });
  return kQVSuccess;
}

// ---- listings ----

int32_t DBAccessor::getLocalDirForTargetUser(int64_t targetUserID, bool shouldIncludeInvalidID,
                                             std::vector<QVDirInfo>& folders,
                                             std::vector<QVFileInfo>& files) {
  folders.clear();
  files.clear();
  // Both lists are read in one transaction, so the files and folders belong to the same state of
  // the index.
  inTransaction([&](SqlConnection& db) {
    int64_t user = curUserID();
    std::string idCondition = shouldIncludeInvalidID ? "" : " and directory_id != 0";
    if (auto c = queryDB(db,
                         std::string("select ") + kDirColumns +
                             " from nd_directories where target_user_id = ? and user_id = ?" +
                             idCondition + " order by abs_path asc",
                         {targetUserID, user})) {
      // Made once for the cursor and passed to dirFromRow for each row, which matters for large
      // listings.
      store::DirColumns cols(*c);
      while (c->next()) folders.push_back(store::dirFromRow(*c, cols));
    }
    // Used in both the count and the listing below, so that the space reserved fits the rows read.
    // The text is one of two fixed strings, and the values themselves are bound.
    std::string fileCondition = shouldIncludeInvalidID ? "" : " and file_id != 0";
    // A space may hold hundreds of thousands of files: size the array once
    // instead of moving every record each time it grows.
    if (auto c = queryDB(db,
                         "select count(*) from nd_files where target_user_id = ? and user_id = ?" +
                             fileCondition,
                         {targetUserID, user})) {
      // A negative number turned into size_t would become a huge size, so it is raised to 0 first.
      if (c->next()) files.reserve(static_cast<size_t>(std::max<int64_t>(0, c->int64At(0))));
    }
    if (auto c = queryDB(db,
                         std::string("select ") + kListFileColumns +
                             " from nd_files where target_user_id = ? and user_id = ?" +
                             fileCondition + " order by abs_path asc",
                         {targetUserID, user})) {
      store::FileColumns cols(*c);
      while (c->next()) files.push_back(store::fileFromRow(*c, cols));
    }
  });
  return kQVSuccess;
}

// Lists rows of any status and any space of the account that match the path. The match is LIKE
// alone, which ignores the case of ASCII letters by default, so "/a/Doc" and "/a/doc" aren't told
// apart. getLocalDirOfFolder() is the exact form.
int32_t DBAccessor::getLocalDirOfSomePath(const std::string& path, std::vector<QVDirInfo>& folders,
                                          std::vector<QVFileInfo>& files) {
  folders.clear();
  files.clear();
  inTransaction([&](SqlConnection& db) {
    int64_t user = curUserID();
    std::string pattern = store::likePrefixPattern(path);
    if (auto c = queryDB(db,
                         std::string("select ") + kDirColumns +
                             " from nd_directories where abs_path like ? escape '\\' and "
                             "user_id = ? order by abs_path asc",
                         {pattern, user})) {
      store::DirColumns cols(*c);
      while (c->next()) folders.push_back(store::dirFromRow(*c, cols));
    }
    if (auto c = queryDB(db,
                         std::string("select ") + kListFileColumns +
                             " from nd_files where abs_path like ? escape '\\' and "
                             "user_id = ? order by abs_path asc",
                         {pattern, user})) {
      store::FileColumns cols(*c);
      while (c->next()) files.push_back(store::fileFromRow(*c, cols));
    }
  });
  return kQVSuccess;
}

int32_t DBAccessor::getLocalDirOfFolder(int64_t dirID, const std::string& path,
                                        std::vector<QVDirInfo>& folders,
                                        std::vector<QVFileInfo>& files) {
  folders.clear();
  files.clear();
  inTransaction([&](SqlConnection& db) {
    // Shared by both queries below. The prefix condition uses :old, :pattern and :uid, and the
    // subquery for other folders needs these and :dir as well.
    const SqlParams params = {{"old", path},
                              {"pattern", store::likePrefixPattern(path)},
                              {"uid", curUserID()},
                              {"dir", dirID}};
    // The exact prefix: a folder whose name differs only in case is another
    // folder.
    const std::string below =
        " where abs_path like :pattern escape '\\' and substr(abs_path, 1, length(:old)) = :old "
        "and user_id = :uid";
    if (auto c = queryDB(db,
                         std::string("select ") + kDirColumns + " from nd_directories" + below +
                             notOtherFolderRow() + " order by abs_path asc",
                         params)) {
      store::DirColumns cols(*c);
      while (c->next()) folders.push_back(store::dirFromRow(*c, cols));
    }
    if (auto c = queryDB(db,
                         std::string("select ") + kListFileColumns + " from nd_files" + below +
                             notInOtherFolder() + " order by abs_path asc",
                         params)) {
      store::FileColumns cols(*c);
      while (c->next()) files.push_back(store::fileFromRow(*c, cols));
    }
  });
  return kQVSuccess;
}

// Each list of records has a list of space identifiers beside it, filled in the same loop, so
// entry i of one belongs to entry i of the other. All four must keep the same order when a caller
// sorts or removes entries.
int32_t DBAccessor::getTodoFoldersAndFiles(std::vector<QVDirInfo>& todoFolders,
                                           std::vector<int64_t>& targetUserIDsForTodoFolders,
                                           std::vector<QVFileInfo>& todoFiles,
                                           std::vector<int64_t>& targetUserIDsForTodoFiles) {
  todoFolders.clear();
  targetUserIDsForTodoFolders.clear();
  todoFiles.clear();
  targetUserIDsForTodoFiles.clear();
  inDatabase([&](SqlConnection& db) {
    int64_t user = curUserID();
    if (auto c = queryDB(db,
                         "select name, abs_path, directory_id, parent_id, gmt_create, "
                         "gmt_modified, target_user_id from nd_directories where status = ? and "
                         "user_id = ?",
                         {-5, user})) {
      while (c->next()) {
        todoFolders.push_back(store::dirFromRow(*c));
        // 6 is the position of target_user_id, the seventh column selected; it has to change if
        // columns are added before it. The same holds for 10 in the file query below.
        targetUserIDsForTodoFolders.push_back(c->int64At(6));
      }
    }
    if (auto c = queryDB(db,
                         "select name, extention, size, hash_md5, version, abs_path, file_id, "
                         "directory_id, gmt_create, gmt_modified, target_user_id from nd_files "
                         "where status = ? and user_id = ?",
                         {-5, user})) {
      while (c->next()) {
        todoFiles.push_back(store::fileFromRow(*c));
        targetUserIDsForTodoFiles.push_back(c->int64At(10));
      }
    }
  });
  return kQVSuccess;
}

// Brings rows left in a passing state back to rest: some are deleted, the others return to status
// 0. The order matters, because the part rows are chosen by the status of their file and must be
// handled before that status is changed or the file row is gone.
int32_t DBAccessor::restoreAllStatus() {
  inTransaction([&](SqlConnection& db) {
    int64_t user = curUserID();
    // This and the next statement have no account condition: rows with negative identifiers go for
    // all accounts in the store.
    updateDB(db, "delete from nd_directories where directory_id < 0");
    updateDB(db, "delete from nd_files where file_id < 0");
    updateDB(db, "delete from nd_files where status = ? and user_id = ?", {-1, user});
    updateDB(db, "delete from nd_directories where status = ? and user_id = ?", {-1, user});
    // Removes the parts of files with status 1 or 2 while their rows can still be joined by
    // identifier and version; the next statement deletes those rows.
    updateDB(db,
             "delete from nd_files_parts where user_id = ? and exists (select 1 from nd_files f "
             "where f.user_id = ? and (f.status = ? or f.status = ?) and f.file_id = "
             "nd_files_parts.file_id and f.version = nd_files_parts.version)",
             {user, user, 1, 2});
    updateDB(db, "delete from nd_files where (status = ? or status = ?) and user_id = ?",
             {1, 2, user});
    // Files with status -4 or -3 simply return to 0, and their part rows aren't touched by this
    // step.
    updateDB(db, "update nd_files set status = ? where (status = ? or status = ?) and user_id = ?",
             {0, -4, -3, user});
    // Here the version test is reversed: for a file at version 5 with status 4, parts noted for
    // version 6 are deleted and those for version 5 stay. The file row itself is kept and set to 0
    // by the next statement.
    updateDB(db,
             "delete from nd_files_parts where user_id = ? and exists (select 1 from nd_files f "
             "where f.user_id = ? and (f.status = ? or f.status = ?) and f.file_id = "
             "nd_files_parts.file_id and f.version != nd_files_parts.version)",
             {user, user, 4, 3});
    updateDB(db, "update nd_files set status = ? where (status = ? or status = ?) and user_id = ?",
             {0, 4, 3, user});
  });
  return kQVSuccess;
}

int32_t DBAccessor::forgetSyncedRows(const std::vector<QVFileInfo>& files,
                                     const std::vector<QVDirInfo>& folders) {
  if (files.empty() && folders.empty()) return kQVSuccess;
  inTransaction([&](SqlConnection& db) {
    const int64_t user = curUserID();
    for (const auto& f : files) {
      // Parts are found by file identifier only, in any version, so they are kept as long as a row
      // of the same file has a status other than 0. If file 8 also has a row with status 3, its
      // parts stay and only its synchronised row is deleted below.
      updateDB(db,
               "delete from nd_files_parts where file_id = ? and user_id = ? and not exists "
               "(select 1 from nd_files where file_id = ? and user_id = ? and status != ?)",
               {f.fileID, user, f.fileID, user, 0});
      updateDB(
          db,
          "delete from nd_files where file_id = ? and abs_path = ? and status = ? and user_id = ?",
          {f.fileID, f.fileAbsPath, 0, user});
    }
    // Identifier, path and status must all still match. A folder that was moved or parked after
    // the caller read its record is therefore left in the index.
    for (const auto& d : folders) {
      updateDB(db,
               "delete from nd_directories where directory_id = ? and abs_path = ? and status = ? "
               "and user_id = ?",
               {d.dirID, d.dirAbsPath, 0, user});
    }
  });
  return kQVSuccess;
}

}  // namespace vx
