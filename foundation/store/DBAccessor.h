// The local store: one SQLite file ("movari.db") holding accounts, settings,
// the index of synchronised folders and files, chunk-resume rows, sync
// sources, exclusions and the download-cache index.
//
// Threading. Every statement runs on one serial queue ("com.movari.dbQueue")
// that owns the one connection. Public operations enter that queue
// synchronously, so any thread may call them and the call returns when its
// statements have run. A public operation called from inside the queue (for
// example from the error callback, or from a function passed to
// inDatabase/inTransaction) runs inline on the calling queue task instead of
// deadlocking; inside an open transaction it joins that transaction.
// Operations named impl...(…, SqlConnection& db) take the connection of a
// task already running on the queue and never enter the queue themselves.
//
// Failure. A statement that fails is logged (kDBExecutingError, with the SQL
// and SQLite's error); the operation carries on with its next statement and
// returns its usual code. A transaction is committed with the statements
// that succeeded; a transaction that cannot begin runs none of them. A
// failed read reads as "no row". Preconditions on identifiers (kQVInvalidID
// where a valid one is needed) are refused with a log line and change
// nothing.
//
// The error callback (the application's recovery) runs on the queue only
// when the failure shows damage: a corrupt (malformed) file or one that is
// not a database (see SqlConnection::isDamage). A full disk, a read-only
// file, an I/O error or a file that cannot be opened is no damage: the
// storage-failure callback runs instead, with SQLite's result code, and
// the file is left alone (the application stops syncing and retries with
// checkWritable()). A file that another process holds busy or locked is
// waited for up to the busy time-out (5 s) and then fails like any other
// statement, without either callback; so do faulty SQL and constraint
// violations.
//
// Secrets. The access and refresh tokens and the proxy password are kept in
// the desktop's Secret Service (see StoreSecrets); their columns and keys stay
// in the file with an empty value. Without a Secret Service that takes them
// they are kept in memory for this run only, never in the file (created
// 0600, its folder ".movari" 0700): the next start signs in again. The
// tokens belong to the account "curUserID" names when they are written and
// are read only while it is the one signed in.
//
// curUserID, rootDir and latestTempFileID may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/base/QVErrorCodes.h"
#include "foundation/dispatch/SerialQueue.h"
#include "foundation/records/ChunkStatus.h"
#include "foundation/records/GlobalSettingInfo.h"
#include "foundation/records/QVDirInfo.h"
#include "foundation/records/QVFileInfo.h"
#include "foundation/records/SyncSource.h"
#include "foundation/records/UserInfo.h"
#include "foundation/records/UserSettingInfo.h"
#include "foundation/store/FileStepRow.h"
#include "foundation/store/IdentityRows.h"
#include "foundation/store/KeptOpenFileRow.h"
#include "foundation/store/LocalFolderNames.h"
#include "foundation/store/SqlConnection.h"
#include "foundation/store/SqlValue.h"

namespace vx {

class SecretStore;
class StoreSecrets;

inline constexpr int32_t kChunkNeedProcess = 1;
inline constexpr int32_t kCurrentSchemaVersion = 5;

inline constexpr const char* kDBExecutingError = "数据库执行异常，异常语句：%@，异常信息：%@";
inline constexpr const char* kDBUnableToOpen = "数据库打开失败";
inline constexpr const char* kDBMissTable = "数据库表\"%@\"缺失";
inline constexpr const char* kDBFatalError = "本地数据库已损坏，即将删除并重启App";
inline constexpr const char* kDBRecovering = "数据库恢复流程进行中";

// Desktop actions the opening sequence performs on an old file. The
// application installs real ones; the defaults move folders with rename(2)
// and do nothing for the two desktop entries.
struct DBDesktopHooks {
  std::function<void()> addAppAsLoginItem;
  std::function<void(const std::string& folder)> addFavoriteItemInFinder;
  std::function<bool(const std::string& from, const std::string& to)> moveItem;
};

// How a write of the file index reaches the file: committed at once, or
// with the next commit of the deferred transaction (see
// DBAccessor::inDeferredTransaction).
enum class StoreWrite { Now, Deferred };

class DBAccessor {
 public:
  // A store on the file at `dbPath`; nothing is opened until initDB/createDB.
  explicit DBAccessor(std::string dbPath);
  DBAccessor(std::string dbPath, SecretStore& secrets);
  ~DBAccessor();
  DBAccessor(const DBAccessor&) = delete;
  DBAccessor& operator=(const DBAccessor&) = delete;

  // The process's store at "<home>/.movari/movari.db", created on first use.
  static DBAccessor& sharedAccessor();
  const std::string& databasePath() const { return dbPath_; }

  // Reads the secrets of this file from the Secret Service into memory on
  // the Secret Service's own worker, then runs `done` there (see
  // StoreSecrets::loadAll): the keyring may ask the user to unlock it first,
  // and that answer is waited for without a limit. From then on no read of
  // this store waits for the Secret Service. The file need not be open.
  void loadSecrets(std::function<void()> done);
  // Removes the tokens kept for any account but `userID` (all of them for
  // 0): left by a log-out the keyring did not let finish, or by an older
  // version that kept them for no account. Never waits; see
  // StoreSecrets::dropTokensOfOtherAccounts.
  void dropSecretsOfOtherAccounts(int64_t userID);

  // ---- Current account (no statement runs) ----
  void initWithUserID(int64_t userID, const std::string& rootDir);
  int64_t curUserID() const { return curUserID_.load(); }
  // The signed-in account for a per-account table, or kQVInvalidID, logged
  // as a refusal, when none is signed in.
  int64_t signedInUser() const;
  void setCurUserID(int64_t id) { curUserID_.store(id); }
  std::string rootDir() const;
  void setRootDir(const std::string& rootDir);
  int64_t latestTempFileID() const { return latestTempFileID_.load(); }
  void setLatestTempFileID(int64_t v) { latestTempFileID_.store(v); }
  // Called on the queue after a statement failed on a damaged file.
  void setErrorBlock(std::function<void()> block);
  // Called on the queue after a statement, or the opening, failed because
  // the file cannot be read or written right now (full, read-only, I/O
  // error), with SQLite's result code.
  void setStorageFailureBlock(std::function<void(int code)> block);
  // SQLite's result code of the last failed opening or statement
  // (SQLITE_OK before any failure); any thread.
  int lastFailureCode() const { return lastFailureCode_.load(); }
  // Writes a small row in a transaction of its own and reports whether the
  // file takes it; neither callback runs. False when the store is not open.
  [[nodiscard]] bool checkWritable();
  // How long a statement waits for a lock held by another connection
  // before it fails (default 5000 ms). Applies to the open connection too.
  void setBusyTimeout(int milliseconds);
  void setDesktopHooks(DBDesktopHooks hooks);

  // ---- Opening ----
  // Keeps the callback, creates or checks the file, then migrates it.
  // 0, kQVDBOpenFailed or kQVDBTableMissing.
  [[nodiscard]] int32_t initDB(std::function<void()> errorBlock);
  // Creates a new file (tables, indexes, pragma) or checks an existing one.
  [[nodiscard]] int32_t createDB();
  // 0 when all ten tables exist, else kQVDBTableMissing for the first missing.
  [[nodiscard]] int32_t checkTablesValidity();
  // Runs the schema migrations up to version 5 and the per-start settings
  // check. Always 0.
  [[nodiscard]] int32_t updateDB();
  // Closes the connection; later operations find no rows. Always 0.
  int32_t closeDB();

  // ---- Queue and statement wrappers ----
  // Runs `fn` with the connection on the queue and waits for it (inline when
  // already on the queue). Without an open connection `fn` does not run.
  void inDatabase(const std::function<void(SqlConnection&)>& fn);
  // The same inside "begin exclusive transaction" ... "commit transaction";
  // joins the running transaction when called inside one. Open deferred
  // writes (below) are committed with it.
  void inTransaction(const std::function<void(SqlConnection&)>& fn);

  // ---- Deferred writes ----
  // Runs `fn` inside the store's deferred transaction, begun ("begin
  // immediate") when none is open. Every later read sees its changes at
  // once (there is one connection), but they reach the file only with the
  // next write that is not deferred (inTransaction(), or an inDatabase()
  // task that changes rows), commitDeferred(), checkWritable() or closeDB().
  // So a run of deferred writes costs one commit, and a crash before it
  // loses them all, and nothing else: use it only for writes whose loss
  // the next start repairs by itself. Inside an open ordinary transaction
  // it joins that one.
  void inDeferredTransaction(const std::function<void(SqlConnection&)>& fn);
  // Commits the deferred writes now; nothing to do when none are open. A
  // failing commit is reported like any failed statement and rolls them
  // back. False when they did not all reach the file: the commit failed,
  // SQLite had rolled them back already, or one of them was refused (full
  // disk, I/O error); the storage failure block has heard of it.
  bool commitDeferred();
  // True while deferred writes wait for their commit.
  bool hasDeferredWrites();
  // Runs `fn` on `queue` after a commitDeferred() made there, with true when
  // every deferred write made before the call is in the file; false when
  // deferred writes were lost after the call was made (that commit failed,
  // or an earlier one did): the caller then acts as on any store failure
  // and must not go on as if its writes were kept. Calls for one queue that
  // come before that commit ran share it: a burst of small finished
  // transfers costs one commit, not one each. `fn` is dropped, never run,
  // when the queue drops the task (shut down).
  void commitDeferredThen(DispatchQueue& queue, std::function<void(bool committed)> fn);
  void updateDB(SqlConnection& db, std::string_view sql, const std::vector<SqlValue>& args = {});
  void updateDB(SqlConnection& db, std::string_view sql, const SqlParams& params);
  std::optional<SqlCursor> queryDB(SqlConnection& db, std::string_view sql,
                                   const std::vector<SqlValue>& args = {});
  std::optional<SqlCursor> queryDB(SqlConnection& db, std::string_view sql,
                                   const SqlParams& params);

  // ---- Global settings, accounts, recent files ----
  [[nodiscard]] int32_t getGlobalSetting(const std::string& key, std::string& value);
  int32_t setGlobalSetting(const std::string& key, const std::string& value);
  // Inside the caller's queue task; a missing row leaves `value` unchanged.
  void implGetGlobalSetting(const std::string& key, std::string& value, SqlConnection& db);
  // The account the secrets read or written now belong to: "curUserID".
  std::string secretAccount(SqlConnection& db);
  void implSetGlobalSetting(const std::string& key, const std::string& value, SqlConnection& db);
  int32_t getGlobalSettingInfo(GlobalSettingInfo& info);
  int32_t refreshAccessToken(const std::string& accessToken, const std::string& refreshToken);
  [[nodiscard]] int32_t getUserInfo(UserInfo& info);
  int32_t getAllUserName(std::vector<std::string>& names);
  [[nodiscard]] int32_t getRecentlyFiles(std::vector<std::string>& files);
  int32_t setRecentlyFiles(const std::string& joined, StoreWrite kind = StoreWrite::Now);

  // ---- User settings, exclusions, clearing an account ----
  int32_t getUserSettingInfo(UserSettingInfo& info);
  void implGetUserSettingInfo(UserSettingInfo& info, SqlConnection& db);
  int32_t setUserSettingInfo(const UserSettingInfo& info);
  void implSetUserSettingInfo(const UserSettingInfo& info, SqlConnection& db);
  [[nodiscard]] int32_t loadCurUserSettingInfo(UserSettingInfo& info);
  int32_t loadAllSettingInfo(GlobalSettingInfo& global, UserSettingInfo& settings, UserInfo& user);
  int32_t getExcludeDirs(std::vector<std::string>& dirs);
  int32_t setExcludeDirs(const std::vector<std::string>& dirs, int64_t userID);
  int32_t implSetExcludeDirs(const std::vector<std::string>& dirs, int64_t userID,
                             SqlConnection& db);
  // Also appends the synchronised files and folders below each new path
  // (descending by path) before they are purged.
  int32_t setExcludeDirs(const std::vector<std::string>& dirs, int64_t userID,
                         std::vector<QVFileInfo>& shouldRemoveFiles,
                         std::vector<QVDirInfo>& shouldRemoveFolders);
  int32_t implClearUserAllInfo(int64_t userID, bool isSettingExcluded, SqlConnection& db);

  // ---- Sign-in, log-out, roll-back ----
  void initUserInfo(int64_t userID, const std::string& accessToken, const std::string& refreshToken,
                    const std::string& computerName, const UserInfo& userInfo,
                    const SyncSource& selfGroupInfo, bool isSettingExcluded,
                    const UserSettingInfo& settingInfoIfNeed,
                    const std::vector<std::string>& excludeDirsIfNeed);
  void logout();
  int32_t rollbackToNormalStatus();

  // ---- Sync sources and path moves ----
  int32_t loadGroupInfo(int64_t ownerID, std::map<int64_t, SyncSource>& groupsInfo);
  int32_t addGroup(const SyncSource& group, bool isSelf);
  int32_t removeGroup(int64_t groupID);
  int32_t migrateGroup(int64_t groupID, const std::string& rootDir, const std::string& newGroupName,
                       const std::string& oldAbsPath, const std::string& newAbsPath);
  // kQVSuccess, kQVAlreadyExist, or kQVDBQueryFailed when the count failed.
  [[nodiscard]] int32_t isGroupNameAvailable(const std::string& name);
  int32_t setLocalVersion(int64_t groupID, int64_t localVersion);
  [[nodiscard]] int32_t getLocalVersion(int64_t groupID, int64_t& localVersion);
  int32_t moveRootDir(const std::string& srcRootDir, const std::string& dstRootDir);
  void implMoveRootDir(const std::string& srcRootDir, const std::string& dstRootDir,
                       SqlConnection& db);

  // ---- Index listings, parked items, state reset ----
  int32_t getLocalDirForTargetUser(int64_t targetUserID, bool shouldIncludeInvalidID,
                                   std::vector<QVDirInfo>& folders, std::vector<QVFileInfo>& files);
  // Every folder and file row of the current user at or below `path`, in
  // whatever state (a folder moved as a whole takes its pending rows along).
  int32_t getLocalDirOfSomePath(const std::string& path, std::vector<QVDirInfo>& folders,
                                std::vector<QVFileInfo>& files);
  // The rows of folder `dirID` held at `path`: its own row and every folder
  // and file row below the path (exact prefix, any state), leaving out the
  // rows of another folder the service knows that holds `path` too (made
  // there while this one moved away) and everything descending from it by
  // parent identifier. Both lists in ascending order of path.
  int32_t getLocalDirOfFolder(int64_t dirID, const std::string& path,
                              std::vector<QVDirInfo>& folders, std::vector<QVFileInfo>& files);
  int32_t getTodoFoldersAndFiles(std::vector<QVDirInfo>& todoFolders,
                                 std::vector<int64_t>& targetUserIDsForTodoFolders,
                                 std::vector<QVFileInfo>& todoFiles,
                                 std::vector<int64_t>& targetUserIDsForTodoFiles);
  int32_t restoreAllStatus();

  // ---- File index ----
  // Lowers latestTempFileID by one and returns it (-1, -2, ...).
  int64_t nextTempFileID();
  // Fills an absent MD5, name and extension of `fileInfo` with "".
  SQLDict dictionaryOfAddFile(int64_t targetUserID, QVFileInfo& fileInfo);
  int32_t updateFile(int64_t fileID, const QVFileInfo& fileInfo, StoreWrite kind = StoreWrite::Now);
  int32_t updateModifyFile(const QVFileInfo& fileInfo);
  int32_t moveFile(int64_t fileID, int64_t fileVersion, const std::string& oldAbsPath,
                   int64_t newPID, const std::string& newAbsPath);
  int32_t renameFile(int64_t fileID, int64_t fileVersion, const std::string& oldAbsPath,
                     const std::string& newFileName, const std::string& newExt,
                     const std::string& newAbsPath);
  int32_t removeFile(int64_t fileID, int64_t fileVersion, const std::string& absPath,
                     int32_t dealChunkType);
  int32_t getFileInProgress(std::vector<QVFileInfo>& files, std::vector<int64_t>& targetUserIDs);
  [[nodiscard]] int32_t getFileState(int64_t fileID, const std::string& absPath,
                                     int32_t& syncState);
  int32_t updateFileState(int64_t fileID, const std::string& absPath, int32_t syncState,
                          StoreWrite kind = StoreWrite::Now);
  int32_t implUpdateFileState(int64_t fileID, const std::string& absPath, int32_t syncState,
                              SqlConnection& db);
  SQLDict dictionaryOfUpdateFileState(int64_t fileID, const std::string& absPath,
                                      int32_t syncState);
  int32_t updateFileTimeAndState(int64_t fileID, const std::string& absPath, int64_t createTime,
                                 int64_t modifyTime, StoreWrite kind = StoreWrite::Now);
  [[nodiscard]] int32_t getFileInfo(int64_t fileID, const std::string& absPath,
                                    QVFileInfo& fileInfo);
  // The synchronised row (state 0) at `absPath`: kQVSuccess with the row in
  // `fileInfo`, kQVNotFound when there is none.
  [[nodiscard]] int32_t getSyncedFileAt(const std::string& absPath, QVFileInfo& fileInfo);

  // ---- Chunk-resume rows ----
  int32_t initFileStateAndChunkInfo(int64_t targetUserID, const QVFileInfo& fileInfo,
                                    int32_t syncState, const std::vector<ChunkStatus>& progress,
                                    bool alreadyDone, StoreWrite kind = StoreWrite::Now);
  int32_t getFileProgress(int64_t fileID, int64_t fileVersion, std::vector<ChunkStatus>& progress);
  // Marks done the chunk row of this file version with that chunk
  // identifier, and no other: two files may share a chunk identifier (a
  // service that keeps equal content once may answer so), and a row of
  // another file marked here would be skipped by that file's resume.
  int32_t updateFileProgress(int64_t fileID, int64_t fileVersion, int64_t chunkID,
                             StoreWrite kind = StoreWrite::Now);
  [[nodiscard]] int32_t getResumeVersion(int64_t fileID, int64_t fileVersion,
                                         int64_t& resumeVersion);
  int32_t revertFileChunkStatus(int64_t fileID, int64_t fileVersion, const std::string& absPath,
                                int32_t syncState, bool isModify);
  [[nodiscard]] int32_t restoreChunkIfExist(int64_t fileID, int64_t fileVersion);

  // ---- Parked files, roll-back, path checks ----
  int32_t changeFileToTodo(int64_t fileID, int64_t fileVersion, const std::string& absPath);
  [[nodiscard]] int32_t getDelTodoFileInfo(const std::string& absPath, QVFileInfo& fileInfo);
  [[nodiscard]] int32_t getDelTodoDirInfo(const std::string& absPath);
  int32_t removeDelTodoFile(const std::string& absPath);
  int32_t restoreFileStatus(const QVFileInfo& fileInfo, int32_t type);
  [[nodiscard]] int32_t isAbsPathAlreadySynced(const std::string& absPath);
  [[nodiscard]] int32_t isFileAbsPathAlreadySynced(const std::string& absPath);

  // ---- Folder index ----
  SQLDict dictionaryOfAddDir(int64_t targetUserID, QVDirInfo& dirInfo);
  int32_t addDirs(int64_t unused, const std::vector<QVDirInfo>& foldersInfo,
                  const std::vector<int64_t>& IDs, const std::vector<int64_t>& pIDs);
  // moveDir and renameDir rewrite the folder's row at `oldAbsPath` and the
  // rows below it (every state for a move, synchronised ones for a rename);
  // the rows of another folder holding `oldAbsPath` (see
  // getLocalDirOfFolder) keep their paths, so no two folder rows end at one
  // path.
  int32_t moveDir(int64_t dirID, int64_t newPID, const std::string& oldAbsPath,
                  const std::string& newAbsPath);
  int32_t removeDir(int64_t dirID, const std::string& absPath);
  int32_t removeDirWithSub(int64_t unused, const std::string& absPath);
  int32_t renameDir(int64_t dirID, const std::string& newDirName, const std::string& oldAbsPath,
                    const std::string& newAbsPath);
  [[nodiscard]] int32_t getDirInfo(const std::string& absPath, QVDirInfo& dirInfo);
  int32_t changeDirToTodo(int64_t dirID, const std::string& absPath);
  [[nodiscard]] int32_t needChangeToTodo(const std::string& absPath);
  [[nodiscard]] int32_t needRetryTodoDir(const std::string& absPath);
  int32_t updateDirID(int64_t oldID, const QVDirInfo& dirInfo);
  int32_t removeTodoDirByAbsPath(const std::string& absPath);
  int32_t clearAllTodoParentDir(const std::string& absPath);
  int32_t getUserAllFolders(std::vector<QVDirInfo>& myFolders,
                            std::map<std::string, std::vector<QVDirInfo>>& groupFolders);
  // Forgets synchronised rows (status 0) without touching anything on
  // disk or on the service: the file rows of `files` (with their chunk
  // rows) and the folder rows of `folders`, each by identifier and path, in
  // one transaction. A row in any other state stays.
  int32_t forgetSyncedRows(const std::vector<QVFileInfo>& files,
                           const std::vector<QVDirInfo>& folders);

  // ---- Folder and file identities on disk (per account and space) ----
  // What the local scans of space `targetUserID` last saw of its folders,
  // for the signed-in account; nothing when none is signed in.
  int32_t getFolderIdentities(int64_t targetUserID, std::vector<IdentityRow>& rows);
  // Writes `put` (replacing the rows of those paths) and removes the rows
  // of `drop`, in one transaction; no statement runs when both are empty.
  int32_t updateFolderIdentities(int64_t targetUserID, const std::vector<IdentityRow>& put,
                                 const std::vector<std::string>& drop);
  // The same for the identities of any kind (files: what the scans last
  // saw at the path of each file, synchronised or not; link targets: the
  // folder each folder link led to, see LinkTargets); `deferred` writes
  // with the deferred writes (inDeferredTransaction) instead.
  int32_t getIdentities(IdentityKind kind, int64_t targetUserID, std::vector<IdentityRow>& rows);
  int32_t updateIdentities(IdentityKind kind, int64_t targetUserID,
                           const std::vector<IdentityRow>& put,
                           const std::vector<std::string>& drop, bool deferred = false);
  // Inside the caller's queue task: removes the rows of account `userID`
  // (folders, files and link targets), only those of one space when `targetUserID` is
  // given.
  void implDropFolderIdentities(int64_t userID, const int64_t* targetUserID, SqlConnection& db);

  // ---- Replaced files kept for a program still writing (per account) ----
  // The signed-in account's rows, oldest first; nothing when none is
  // signed in.
  int32_t getKeptOpenFiles(std::vector<KeptOpenFileRow>& rows);
  // Writes the row (replacing one of the same kept path); -63 when no
  // account is signed in.
  int32_t addKeptOpenFile(const KeptOpenFileRow& row);
  // Removes the row of that kept path; -63 when no account is signed in.
  int32_t removeKeptOpenFile(const std::string& keptPath);
  // Inside the caller's queue task: removes the rows of account `userID`,
  // only those of one space when `targetUserID` is given.
  void implDropKeptOpenFiles(int64_t userID, const int64_t* targetUserID, SqlConnection& db);

  // ---- Moves and renames of files sent, their answer not yet taken in ----
  // The signed-in account's rows (see FileStepRow.h), oldest first; nothing
  // when none is signed in.
  int32_t getFileSteps(std::vector<FileStepRow>& rows);
  // Writes the row, replacing the one of the same space and file; -63 when
  // no account is signed in.
  int32_t putFileStep(const FileStepRow& row);
  // Removes the row of that space and file; -63 when no account is signed
  // in.
  int32_t removeFileStep(int64_t targetUserID, int64_t fileID);
  // Inside the caller's queue task: removes the rows of account `userID`,
  // only those of one space when `targetUserID` is given.
  void implDropFileSteps(int64_t userID, const int64_t* targetUserID, SqlConnection& db);

  // ---- Download-cache index and batches ----
  int32_t addToCache(const std::string& fileName, int64_t fileSize, const std::string& md5,
                     int64_t fileCachedTime, int32_t cacheType);
  int32_t removeFromCache(const std::string& fileName);
  int32_t clearCache(int32_t cacheType);
  int32_t clearAllCache();
  // The start-up purge of the cache index. A file kept because the service
  // deleted it stays indexed while it is the only copy of its content, that
  // is while no synchronised file row holds the same size and MD5 (the
  // service may have lost it in a race with another device, and the kept
  // file is then all that is left), but no longer than the user is told:
  // one kept in a dated folder before `keptSince` ("yyyy-MM-dd") goes all
  // the same. Every other row goes, with the chunk rows still marked to
  // transfer (as clearAllCache). `purgeable` receives, before anything is
  // deleted, the names (relative to the cache folder) of the kept files
  // that go, so the caller can remove those files; other kept files are to
  // stay on disk.
  int32_t clearCacheButOnlyCopies(const std::string& keptSince,
                                  std::vector<std::string>& purgeable);
  [[nodiscard]] int32_t searchInCache(int64_t fileSize, const std::string& md5,
                                      int64_t& fileCachedTime, std::string& fileName);
  int32_t executeUpdateWithSQLDicts(const std::vector<SQLDict>& dicts);

 private:
  void reportFailure(const char* wrapper, std::string_view sql, int code, const std::string& error);
  bool openConnection();
  void runOnQueue(const std::function<void()>& task);
  // On the queue: the open connection, or null (logged) when none is open.
  SqlConnection* connectionOnQueue();
  // On the queue: runs `fn` as one unit of writes. Inside a running
  // transaction the unit joins it; otherwise it begins one ("exclusive" for
  // Now, "immediate" for Deferred) unless the deferred transaction is open,
  // which it joins. A Now unit commits at its end, deferred writes included;
  // a Deferred unit leaves the transaction open for the next commit. A begin
  // that fails is reported and runs none of `fn`.
  void runUnitOnQueue(StoreWrite kind, const std::function<void(SqlConnection&)>& fn);
  // On the queue: commits the running transaction; one whose commit failed
  // (already reported) is rolled back so that it blocks no later one. True
  // when the commit took.
  bool commitOnQueue(SqlConnection& db);
  // On the queue: commits the open deferred transaction, if any.
  void commitDeferredOnQueue();
  // On the queue: the open deferred transaction ended, committed or not;
  // counts a loss when the commit failed or a write in it was refused.
  void endDeferred(bool committed);
  // Runs `fn` as a write of the given kind (inDatabase or deferred).
  void write(StoreWrite kind, const std::function<void(SqlConnection&)>& fn);
  int32_t runMigrationStep(int64_t fromVersion);
  void migrateOldRootDir(SqlConnection& db);
  void ensureHttpsSetting();
  void moveSecretsOutOfDatabase();
  // Rewrites the leading `from` of `column` to `to` on the rows of `table`
  // that lie below `from`; `extraWhere` adds conditions with named values.
  void rewritePrefix(SqlConnection& db, const char* table, const char* column,
                     const std::string& from, const std::string& to, const std::string& extraWhere,
                     SqlParams params, bool exactPrefixOnly);

  const std::string dbPath_;
  SerialQueue dbQueue_;
  std::unique_ptr<SqlConnection> db_;  // used on dbQueue_ only
  std::unique_ptr<StoreSecrets> secrets_;
  std::atomic<int64_t> curUserID_{0};
  std::atomic<int64_t> latestTempFileID_{0};
  mutable std::mutex mutex_;  // guards rootDir_, the two blocks, hooks_
  std::string rootDir_;
  std::shared_ptr<const std::function<void()>> errorBlock_;
  std::shared_ptr<const std::function<void(int)>> storageFailureBlock_;
  std::atomic<int> lastFailureCode_{0};
  DBDesktopHooks hooks_;
  std::atomic<int> busyTimeoutMs_{5000};
  int64_t writeChecks_ = 0;  // dbQueue_ only
  // dbQueue_ only: the deferred transaction is open; how deep the running
  // task is in inTransaction()/inDeferredTransaction() calls.
  bool deferredOpen_ = false;
  int transactionDepth_ = 0;
  // dbQueue_ only: a write of the open deferred transaction was refused or
  // the transaction was rolled back under it.
  bool deferredDamaged_ = false;
  // Deferred transactions that ended without all of their writes in the
  // file; written on dbQueue_, read anywhere.
  std::atomic<uint64_t> deferredLosses_{0};
  // The commit posted by commitDeferredThen() that later callers on the
  // same queue may still join.
  struct Waiting {
    std::function<void(bool)> fn;
    uint64_t lossesBefore = 0;  // deferredLosses_ when the step asked
  };
  struct CommitBatch {
    DispatchQueue* queue = nullptr;
    std::vector<Waiting> then;
  };
  static constexpr int kBatchCommitTurns = 3;
  void postBatchCommit(DispatchQueue& queue, std::shared_ptr<CommitBatch> batch, int turnsLeft);
  std::mutex batchMutex_;
  std::shared_ptr<CommitBatch> openBatch_;
};

}  // namespace vx
