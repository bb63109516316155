// The store's core: queue, connection, statement wrappers, creation and check.
#include "foundation/store/DBAccessor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "foundation/base/FileUtils.h"
#include "foundation/base/Log.h"
#include "foundation/dispatch/QueueLabels.h"
#include "foundation/store/StoreSecrets.h"
#include "platform/SecretStore.h"

namespace vx {

namespace {

// The ten tables, in creation (and check) order.
constexpr const char* kTableNames[] = {"nd_users",        "nd_directories",       "nd_files",
                                       "nd_files_parts",  "nd_user_setting_info", "nd_exclude_dir",
                                       "nd_shell_status", "nd_global_setting",    "nd_groups",
                                       "nd_cache"};

// The layout of version 0: ten tables, eighteen indexes, the pragma.
constexpr const char* kCreationStatements[] = {
    "create table if not exists nd_users (pk_id INTEGER PRIMARY KEY AUTOINCREMENT, user_id bigint, "
    "name varchar(64), gmt_last_login bigint, recently_files blob, unique (user_id))",
    "create table if not exists nd_directories (pk_id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "directory_id bigint not null, name varchar(260), user_id bigint not null, parent_id bigint "
    "not null, status int, gmt_create bigint, gmt_modified bigint, target_user_id bigint, abs_path "
    "varchar(260))",
    "create table if not exists nd_files (pk_id INTEGER PRIMARY KEY AUTOINCREMENT, file_id bigint "
    "not null, name varchar(260), extention varchar(20), size bigint, hash_md5 varchar(32), "
    "version int, user_id bigint not null, directory_id bigint not null, status int, gmt_create "
    "bigint, gmt_modified bigint, target_user_id bigint, abs_path varchar(260))",
    "create table if not exists nd_files_parts (chunk_seq int not null, chunk_id bigint not null, "
    "pioneer_chunk_id bigint not null, succeeding_chunk_id bigint not null, file_id bigint not "
    "null, version int, offset bigint, size bigint, status int, check_sum int, chunk_md5 "
    "varchar(32), user_id bigint, target_user_id bigint)",
    "create table if not exists nd_user_setting_info (user_id int not null, name varchar(32), "
    "root_dir varchar(260), proxy_main_type int, proxy_type int, ip varchar(16), port bigint, "
    "need_auth BOOLEAN, proxy_user varchar(32), proxy_password varchar(32), down_limit_type int, "
    "max_download_speed int, up_limit_type int, max_upload_speed int, unique (user_id))",
    "create table if not exists nd_exclude_dir (user_id int not null, exclude_dir_path "
    "varchar(260))",
    "create table if not exists nd_shell_status (abs_path varchar(260), status int)",
    "create table if not exists nd_global_setting (key TEXT primary key, value TEXT)",
    "create table if not exists nd_groups (pk_id INTEGER PRIMARY KEY AUTOINCREMENT, user_id "
    "bigint, user_type int, local_group_name varchar(260), last_sync_version bigint, owner_id "
    "bigint, constraint uc_uid_and_oid unique (user_id,owner_id))",
    "create table if not exists nd_cache (pk_id INTEGER PRIMARY KEY AUTOINCREMENT, file_name "
    "varchar(260), size bigint, md5 varchar(32), cache_time bigint, cache_type int, user_id "
    "bigint)",
    "create index if not exists file_id_and_abs_path_and_user_id_index on nd_files (file_id, "
    "abs_path, user_id)",
    "create index if not exists file_abs_path_and_status_and_user_id_index on nd_files (abs_path, "
    "status, user_id)",
    "create index if not exists file_abs_path_and_user_id_index on nd_files (abs_path, user_id)",
    "create index if not exists file_tuid_and_uid_index on nd_files (target_user_id, user_id)",
    "create index if not exists file_id_and_abs_path_and_status_and_user_id_index on nd_files "
    "(file_id, abs_path, status, user_id)",
    "create index if not exists dir_abs_path_and_user_id_index on nd_directories (abs_path, "
    "user_id)",
    "create index if not exists dir_tuid_and_uid_index on nd_directories (target_user_id, "
    "user_id)",
    "create index if not exists dir_abs_path_and_status_and_user_id_index on nd_directories "
    "(abs_path, status, user_id)",
    "create index if not exists dir_id_and_abs_path_and_user_id_index on nd_directories "
    "(directory_id, abs_path, user_id)",
    "create index if not exists dir_id_and_user_id_index on nd_directories (directory_id, "
    "user_id)",
    "create index if not exists dir_status_and_user_id_index on nd_directories (status, user_id)",
    "create index if not exists file_id_and_version_and_user_id_index on nd_files_parts (file_id, "
    "version, user_id)",
    "create index if not exists file_id_and_version_status_and_user_id_index on nd_files_parts "
    "(file_id, version, status, user_id)",
    "create index if not exists chunk_id_and_user_id_index on nd_files_parts (chunk_id, user_id)",
    "create index if not exists cache_size_and_md5_and_user_id_index on nd_cache (size, md5, "
    "user_id)",
    "create index if not exists cache_name_and_user_id_index on nd_cache (file_name, user_id)",
    "create index if not exists group_id_and_owner_id_index on nd_groups (user_id, owner_id)",
    "create index if not exists abs_path_index on nd_shell_status (abs_path)",
    "PRAGMA synchronous = OFF",
};

// The application folder is private to the user: created 0700 when
// missing, and put back to 0700 when found wider.
void secureAppFolder(const std::string& dbPath) {
  std::filesystem::path folder = std::filesystem::path(dbPath).parent_path();
  if (folder.filename() != ".movari") return;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return;
  ::chmod(folder.c_str(), 0700);
}

}  // namespace

DBAccessor::DBAccessor(std::string dbPath) : DBAccessor(std::move(dbPath), SecretStore::shared()) {}

DBAccessor::DBAccessor(std::string dbPath, SecretStore& secrets)
    : dbPath_(std::move(dbPath)),
      dbQueue_(kDBQueueLabel),
      secrets_(std::make_unique<StoreSecrets>(secrets, dbPath_)) {}

void DBAccessor::loadSecrets(std::function<void()> done) { secrets_->loadAll(std::move(done)); }

DBAccessor::~DBAccessor() {
  (void)closeDB();
  dbQueue_.shutdown();
}

DBAccessor& DBAccessor::sharedAccessor() {
  static DBAccessor* instance = new DBAccessor(getUserHomeDir() + "/.movari/movari.db");
  return *instance;
}

void DBAccessor::initWithUserID(int64_t userID, const std::string& rootDir) {
  curUserID_.store(userID);
  setRootDir(rootDir);
}

std::string DBAccessor::rootDir() const {
  std::lock_guard lock(mutex_);
  return rootDir_;
}

void DBAccessor::setRootDir(const std::string& rootDir) {
  std::lock_guard lock(mutex_);
  rootDir_ = rootDir;
}

void DBAccessor::setErrorBlock(std::function<void()> block) {
  std::lock_guard lock(mutex_);
  errorBlock_ = block ? std::make_shared<const std::function<void()>>(std::move(block)) : nullptr;
}

void DBAccessor::setStorageFailureBlock(std::function<void(int code)> block) {
  std::lock_guard lock(mutex_);
  storageFailureBlock_ =
      block ? std::make_shared<const std::function<void(int)>>(std::move(block)) : nullptr;
}

bool DBAccessor::checkWritable() {
  bool ok = false;
  runOnQueue([&] {
    if (!db_) return;
    SqlConnection& db = *db_;
    // Deferred writes first: the check must not find the file mid-way in
    // a transaction of our own.
    if (transactionDepth_ == 0) commitDeferredOnQueue();
    if (db.inTransaction()) return;
    // A real write that must reach the file: a full disk or a read-only
    // file refuses it at the journal or at the commit.
    if (!db.executeUpdate("begin immediate transaction", std::vector<SqlValue>{})) return;
    ok = db.executeUpdate("insert or replace into nd_global_setting (key, value) values (?, ?)",
                          std::vector<SqlValue>{"storeCheck", std::to_string(++writeChecks_)}) &&
         db.executeUpdate("commit transaction", std::vector<SqlValue>{});
    if (db.inTransaction()) (void)db.executeUpdate("rollback transaction", std::vector<SqlValue>{});
  });
  return ok;
}

void DBAccessor::setBusyTimeout(int milliseconds) {
  busyTimeoutMs_.store(milliseconds);
  runOnQueue([&] {
    if (db_) db_->setBusyTimeout(milliseconds);
  });
}

void DBAccessor::setDesktopHooks(DBDesktopHooks hooks) {
  std::lock_guard lock(mutex_);
  hooks_ = std::move(hooks);
}

// ---- queue ----

void DBAccessor::runOnQueue(const std::function<void()>& task) {
  // Already on the store queue (the error callback, or a function given to
  // inDatabase/inTransaction calling a public operation): run inline, since
  // waiting for our own queue would never end.
  if (dbQueue_.isCurrent()) {
    task();
    return;
  }
  if (!dbQueue_.sync(task)) VXLogError("the store queue is shut down; the operation did not run");
}

SqlConnection* DBAccessor::connectionOnQueue() {
  if (!db_) VXLogError("the database is not open");
  return db_.get();
}

void DBAccessor::inDatabase(const std::function<void(SqlConnection&)>& fn) {
  runOnQueue([&] {
    SqlConnection* open = connectionOnQueue();
    if (!open) return;
    SqlConnection& db = *open;
    // A write that is not deferred must reach the file as before, even when
    // it ran inside the open deferred transaction: commit that with it.
    const bool carry = deferredOpen_ && transactionDepth_ == 0;
    const int64_t before = carry ? db.totalChanges() : 0;
    fn(db);
    if (carry && db.totalChanges() != before) commitDeferredOnQueue();
  });
}

void DBAccessor::inTransaction(const std::function<void(SqlConnection&)>& fn) {
  runOnQueue([&] { runUnitOnQueue(StoreWrite::Now, fn); });
}

void DBAccessor::inDeferredTransaction(const std::function<void(SqlConnection&)>& fn) {
  runOnQueue([&] { runUnitOnQueue(StoreWrite::Deferred, fn); });
}

void DBAccessor::runUnitOnQueue(StoreWrite kind, const std::function<void(SqlConnection&)>& fn) {
  SqlConnection* open = connectionOnQueue();
  if (!open) return;
  SqlConnection& db = *open;
  if (deferredOpen_ && !db.inTransaction()) {
    // Rolled back by SQLite (a full disk, an I/O error): the deferred
    // writes are gone, which the next commit of deferred writes reports.
    deferredOpen_ = false;
    deferredDamaged_ = true;
  }
  if (transactionDepth_ > 0 || (db.inTransaction() && !deferredOpen_)) {
    fn(db);  // joining the caller's transaction
    return;
  }
  const bool deferred = kind == StoreWrite::Deferred;
  // Inside the open deferred transaction the unit simply joins it; a unit
  // that is not deferred then commits the deferred writes along with its own.
  // A transaction that cannot begin (the file held by another process past
  // the time-out) runs none of its statements: run one by one they would
  // each wait the time-out and could leave half of the unit done.
  // Deferred writes begin "immediate", not "exclusive": other readers of the
  // file (support copies, tests) still read the last committed state
  // meanwhile.
  if (!deferredOpen_) {
    const char* begin = deferred ? "begin immediate transaction" : "begin exclusive transaction";
    if (!db.executeUpdate(begin, std::vector<SqlValue>{})) {
      reportFailure("updateDB", begin, db.lastErrorCode(), db.lastErrorDescription());
      if (deferred) deferredDamaged_ = true;  // written nowhere
      return;
    }
  }
  const bool carriesDeferred = deferredOpen_;
  deferredOpen_ = deferred;
  ++transactionDepth_;
  fn(db);
  --transactionDepth_;
  if (deferred) return;
  const bool committed = commitOnQueue(db);
  if (carriesDeferred) endDeferred(committed);
}

bool DBAccessor::commitOnQueue(SqlConnection& db) {
  const bool committed = db.executeUpdate("commit transaction", std::vector<SqlValue>{});
  if (!committed) {
    reportFailure("updateDB", "commit transaction", db.lastErrorCode(), db.lastErrorDescription());
  }
  // A commit that failed (already reported) would leave the transaction
  // open and block every later one; give it up instead.
  if (db.inTransaction()) updateDB(db, "rollback transaction");
  return committed;
}

void DBAccessor::endDeferred(bool committed) {
  if (!committed || deferredDamaged_) deferredLosses_.fetch_add(1);
  deferredDamaged_ = false;
}

bool DBAccessor::commitDeferred() {
  const uint64_t before = deferredLosses_.load();
  bool ran = false;
  runOnQueue([&] {
    ran = true;
    if (transactionDepth_ == 0) commitDeferredOnQueue();
  });
  return ran && deferredLosses_.load() == before;
}

void DBAccessor::commitDeferredThen(DispatchQueue& queue, std::function<void(bool)> fn) {
  // Losses counted from here on may have taken the caller's writes.
  Waiting waiting{std::move(fn), deferredLosses_.load()};
  std::shared_ptr<CommitBatch> batch;
  {
    std::lock_guard lock(batchMutex_);
    if (openBatch_ && openBatch_->queue == &queue) {
      openBatch_->then.push_back(std::move(waiting));
      return;
    }
    batch = std::make_shared<CommitBatch>();
    batch->queue = &queue;
    batch->then.push_back(std::move(waiting));
    openBatch_ = batch;
  }
  postBatchCommit(queue, batch, kBatchCommitTurns);
}

// The commit goes to the back of the queue a few times before it runs:
// each turn lets the work that arrived meanwhile (more finished transfers)
// join the batch. An idle queue runs the turns back to back, so a lone
// caller waits only microseconds more.
void DBAccessor::postBatchCommit(DispatchQueue& queue, std::shared_ptr<CommitBatch> batch,
                                 int turnsLeft) {
  queue.async([this, &queue, batch, turnsLeft] {
    if (turnsLeft > 0) {
      postBatchCommit(queue, batch, turnsLeft - 1);
      return;
    }
    std::vector<Waiting> then;
    {
      // From here a new call needs a commit of its own.
      std::lock_guard lock(batchMutex_);
      if (openBatch_ == batch) openBatch_.reset();
      then.swap(batch->then);
    }
    const bool committed = commitDeferred();
    const uint64_t losses = deferredLosses_.load();
    for (auto& w : then) w.fn(committed && losses == w.lossesBefore);
  });
}

bool DBAccessor::hasDeferredWrites() {
  bool open = false;
  runOnQueue([&] { open = deferredOpen_ && db_ && db_->inTransaction(); });
  return open;
}

void DBAccessor::commitDeferredOnQueue() {
  if (!deferredOpen_) {
    // Deferred writes lost with no transaction left open (their begin
    // failed, or SQLite rolled them back and a write that is not deferred
    // ran since): this commit is the one that reports them.
    if (deferredDamaged_) endDeferred(true);
    return;
  }
  deferredOpen_ = false;
  // Gone before the commit: rolled back by SQLite, or the connection closed.
  endDeferred(db_ && db_->inTransaction() && commitOnQueue(*db_));
}

void DBAccessor::write(StoreWrite kind, const std::function<void(SqlConnection&)>& fn) {
  if (kind == StoreWrite::Deferred) {
    inDeferredTransaction(fn);
  } else {
    inDatabase(fn);
  }
}

void DBAccessor::reportFailure(const char* wrapper, std::string_view sql, int code,
                               const std::string& error) {
  logMessage(LogLevel::Error, wrapper, stringWithFormat(kDBExecutingError, sql, error));
  lastFailureCode_.store(code);
  // A deferred write the file refused (SQLite rolls back the statement, or
  // the whole transaction) is lost: the next commit of deferred writes
  // reports it. Called on the queue.
  if (deferredOpen_ && (SqlConnection::isStorageFailure(code) || SqlConnection::isDamage(code))) {
    deferredDamaged_ = true;
  }
  // A full disk, a read-only file or an I/O error says nothing about the
  // content: the application pauses and retries, the file stays as it is.
  if (SqlConnection::isStorageFailure(code)) {
    std::shared_ptr<const std::function<void(int)>> block;
    {
      std::lock_guard lock(mutex_);
      block = storageFailureBlock_;
    }
    if (block && *block) (*block)(code);
    return;
  }
  // Only a damaged file calls for the recovery the callback starts; a busy
  // file, a constraint or a faulty statement would restart the application
  // for nothing (and again at every later failure).
  if (!SqlConnection::isDamage(code)) return;
  std::shared_ptr<const std::function<void()>> block;
  {
    std::lock_guard lock(mutex_);
    block = errorBlock_;
  }
  if (block && *block) (*block)();
}

void DBAccessor::updateDB(SqlConnection& db, std::string_view sql,
                          const std::vector<SqlValue>& args) {
  if (!db.executeUpdate(sql, args))
    reportFailure("updateDB", sql, db.lastErrorCode(), db.lastErrorDescription());
}

void DBAccessor::updateDB(SqlConnection& db, std::string_view sql, const SqlParams& params) {
  if (!db.executeUpdate(sql, params))
    reportFailure("updateDB", sql, db.lastErrorCode(), db.lastErrorDescription());
}

std::optional<SqlCursor> DBAccessor::queryDB(SqlConnection& db, std::string_view sql,
                                             const std::vector<SqlValue>& args) {
  auto cursor = db.executeQuery(sql, args);
  if (!cursor) reportFailure("queryDB", sql, db.lastErrorCode(), db.lastErrorDescription());
  return cursor;
}

std::optional<SqlCursor> DBAccessor::queryDB(SqlConnection& db, std::string_view sql,
                                             const SqlParams& params) {
  auto cursor = db.executeQuery(sql, params);
  if (!cursor) reportFailure("queryDB", sql, db.lastErrorCode(), db.lastErrorDescription());
  return cursor;
}

// ---- creation and check ----

bool DBAccessor::openConnection() {
  bool opened = false;
  runOnQueue([&] {
    std::string error;
    int code = 0;
    if (deferredOpen_) endDeferred(false);  // the old connection took them along
    deferredOpen_ = false;
    db_ = SqlConnection::open(dbPath_, error, &code);
    if (!db_) {
      VXLogError("%@ (%@): %@", kDBUnableToOpen, dbPath_, error);
      // An opening that fails is never damage (the content was not read):
      // initDB()'s caller reads the cause from lastFailureCode().
      lastFailureCode_.store(code);
      return;
    }
    // Statements are kept by their text: the index operations run the same
    // few statements thousands of times.
    db_->setShouldCacheStatements(true);
    db_->setBusyTimeout(busyTimeoutMs_.load());
    // The rollback journal is emptied after each commit instead of being
    // deleted and created again: a sync of many small files commits often,
    // and creating a file for every commit costs far more than its writes.
    // Still a rollback journal (what any reader of the file expects).
    if (auto mode = db_->executeQuery("PRAGMA journal_mode = TRUNCATE", std::vector<SqlValue>{})) {
      while (mode->next()) {
      }
    }
    db_->setCursorErrorHandler([this](std::string_view sql, int code, const std::string& error) {
      reportFailure("queryDB", sql, code, error);
    });
    opened = true;
  });
  // The file holds tokens where no Secret Service answers: owner only.
  ::chmod(dbPath_.c_str(), 0600);
  return opened;
}

int32_t DBAccessor::createDB() {
  secureAppFolder(dbPath_);
  std::error_code ec;
  auto status = std::filesystem::status(dbPath_, ec);
  if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
    if (!openConnection()) return kQVDBOpenFailed;
    return checkTablesValidity();
  }
  if (!std::filesystem::exists(status)) {
    // Create the file private from the start, whatever the umask.
    int fd = ::open(dbPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  if (!openConnection()) return kQVDBOpenFailed;
  inDatabase([&](SqlConnection& db) {
    for (const char* sql : kCreationStatements) updateDB(db, sql);
  });
  return kQVSuccess;
}

int32_t DBAccessor::checkTablesValidity() {
  int32_t result = kQVSuccess;
  inDatabase([&](SqlConnection& db) {
    for (const char* table : kTableNames) {
      bool exists = false;
      if (auto c =
              queryDB(db, "select count(*) from sqlite_master where type = 'table' and name = ?",
                      {table})) {
        exists = c->next() && c->int64At(0) > 0;
      }
      if (!exists) {
        VXLogError(kDBMissTable, table);
        result = kQVDBTableMissing;
        return;
      }
    }
  });
  return result;
}

int32_t DBAccessor::closeDB() {
  runOnQueue([&] {
    commitDeferredOnQueue();
    db_.reset();
  });
  return kQVSuccess;
}

int64_t DBAccessor::signedInUser() const {
  const int64_t user = curUserID();
  if (user == kQVInvalidID) VXLogError("refused: no account signed in");
  return user;
}

}  // namespace vx
