// Which failures start the recovery callback: a damaged file does, a file
// that another connection holds busy does not (it is waited for, then the
// operation fails plainly), and a full or read-only file system calls the
// storage-failure callback instead.
#include <sqlite3.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "foundation/dispatch/SerialQueue.h"
#include "foundation/store/tests/StoreTestSupport.h"

namespace vx::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A second connection to the same file, as another process would hold it.
class OtherConnection {
 public:
  explicit OtherConnection(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
  }
  ~OtherConnection() { sqlite3_close(db_); }
  // Takes the file's exclusive lock: nobody else reads or writes.
  void lockExclusively() { EXPECT_EQ(exec("begin exclusive transaction"), SQLITE_OK); }
  void release() { EXPECT_EQ(exec("commit transaction"), SQLITE_OK); }
  int exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

 private:
  sqlite3* db_ = nullptr;
};

TEST_F(StoreTest, AFileHeldBusyPastTheTimeOutFailsPlainlyWithoutRecovery) {
  store_->setBusyTimeout(300);
  ASSERT_EQ(store_->setGlobalSetting("computerName", "one"), kQVSuccess);
  OtherConnection other(path_);
  other.lockExclusively();

  auto started = Clock::now();
  EXPECT_EQ(store_->setGlobalSetting("computerName", "two"), kQVSuccess);  // writes report nothing
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(250));       // it waited first
  std::string value = "unchanged";
  EXPECT_EQ(store_->getGlobalSetting("computerName", value), kQVNotFound);  // failed read: no row
  EXPECT_EQ(value, "unchanged");
  // A transaction that cannot begin runs none of its statements.
  QVFileInfo a, b;
  a.fileID = 1;
  a.fileAbsPath = "/r/a";
  b.fileID = 2;
  b.fileAbsPath = "/r/b";
  EXPECT_EQ(store_->executeUpdateWithSQLDicts(
                {store_->dictionaryOfAddFile(kUser, a), store_->dictionaryOfAddFile(kUser, b)}),
            kQVSuccess);
  EXPECT_EQ(errors_, 0);

  other.release();
  EXPECT_EQ(store_->getGlobalSetting("computerName", value), kQVSuccess);
  EXPECT_EQ(value, "one");
  EXPECT_TRUE(filePaths().empty());
  // The store works on as before.
  EXPECT_EQ(store_->setGlobalSetting("computerName", "three"), kQVSuccess);
  EXPECT_EQ(store_->getGlobalSetting("computerName", value), kQVSuccess);
  EXPECT_EQ(value, "three");
  EXPECT_EQ(errors_, 0);
}

TEST_F(StoreTest, ALockReleasedWithinTheTimeOutIsWaitedFor) {
  store_->setBusyTimeout(5000);
  ASSERT_EQ(store_->setGlobalSetting("computerName", "old"), kQVSuccess);
  for (bool write : {true, false}) {
    OtherConnection other(path_);
    other.lockExclusively();
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      other.release();
    });
    std::string value;
    if (write) {
      EXPECT_EQ(store_->setGlobalSetting("computerName", "new"), kQVSuccess);
    } else {
      EXPECT_EQ(store_->getGlobalSetting("computerName", value), kQVSuccess);
      EXPECT_EQ(value, "new");
    }
    releaser.join();
  }
  std::string value;
  EXPECT_EQ(store_->getGlobalSetting("computerName", value), kQVSuccess);
  EXPECT_EQ(value, "new");
  EXPECT_EQ(errors_, 0);
}

// Overwrites the file from `offset` to its end with bytes no page holds.
void scribble(const std::string& path, std::streamoff offset) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(0, std::ios::end);
  const std::streamoff size = f.tellg();
  ASSERT_GT(size, offset);
  f.seekp(offset);
  for (std::streamoff i = offset; i < size; ++i) f.put(static_cast<char>(0xA5 ^ (i & 0x3f)));
}

TEST(StoreDamage, ACorruptFileCallsForRecoveryOnTheStoreQueue) {
  const std::string dir = makeTempDir();
  const std::string path = dir + "/movari.db";
  {
    DBAccessor store(path);
    ASSERT_EQ(store.initDB(nullptr), kQVSuccess);
    store.initWithUserID(7, "/r/");
    std::vector<SQLDict> rows;
    for (int i = 0; i < 400; ++i) {
      QVFileInfo f;
      f.fileID = i + 1;
      f.fileAbsPath = "/r/" + std::string(100, 'x') + std::to_string(i);
      rows.push_back(store.dictionaryOfAddFile(7, f));
    }
    ASSERT_EQ(store.executeUpdateWithSQLDicts(rows), kQVSuccess);
  }
  // The schema stays readable; the pages the rows grew into do not.
  scribble(path, 64 * 4096);

  DBAccessor store(path);
  std::atomic<int> errors{0};
  std::string callbackQueue;
  int32_t innerResult = 0;
  ASSERT_EQ(store.initDB([&] {
    ++errors;
    if (SerialQueue::current()) callbackQueue = SerialQueue::current()->label();
    // A store call from inside the callback runs inline instead of deadlocking.
    std::string v;
    innerResult = store.getGlobalSetting("schemaVersion", v);
  }),
            kQVSuccess);
  store.initWithUserID(7, "/r/");
  std::vector<QVDirInfo> folders;
  std::vector<QVFileInfo> files;
  EXPECT_EQ(store.getLocalDirForTargetUser(7, true, folders, files), kQVSuccess);
  EXPECT_GE(errors.load(), 1);
  EXPECT_EQ(callbackQueue, "com.movari.dbQueue");
  EXPECT_EQ(innerResult, kQVSuccess);
  store.closeDB();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TEST(StoreDamage, AFileThatIsNoDatabaseCallsForRecoveryWhenOpened) {
  const std::string dir = makeTempDir();
  const std::string path = dir + "/movari.db";
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string(8192, 'Z');  // no SQLite header at all
  }
  DBAccessor store(path);
  std::atomic<int> errors{0};
  EXPECT_NE(store.initDB([&] { ++errors; }), kQVSuccess);
  EXPECT_GE(errors.load(), 1);
  store.closeDB();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// A store on a small file system that fills up, then has room again. A
// full disk is no damage: the recovery callback never runs, the
// storage-failure callback names the cause, and the write check follows
// the file system's state.
TEST(StoreDamage, FullFileSystemIsAStorageFailureNotDamage) {
  const std::string dir = makeTempDir();
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=512k") != 0) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "no tmpfs mount here (needs CAP_SYS_ADMIN)";
  }
  struct Unmount {
    std::string path;
    ~Unmount() {
      ::umount2(path.c_str(), MNT_DETACH);
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } unmount{dir};
  const std::string path = dir + "/movari.db";
  DBAccessor store(path);
  std::atomic<int> damage{0};
  std::vector<int> storage;
  std::mutex m;
  ASSERT_EQ(store.initDB([&] { ++damage; }), kQVSuccess);
  store.setStorageFailureBlock([&](int code) {
    std::lock_guard lock(m);
    storage.push_back(code & 0xff);
  });
  ASSERT_TRUE(store.checkWritable());

  {
    std::ofstream filler(dir + "/filler", std::ios::binary);
    const std::string block(64 * 1024, 'f');
    for (int i = 0; i < 16 && filler; ++i) filler << block << std::flush;
  }
  store.setGlobalSetting("computerName", std::string(600 * 1024, 'b'));  // more than the disk holds
  EXPECT_FALSE(store.checkWritable());
  {
    std::lock_guard lock(m);
    ASSERT_FALSE(storage.empty());
    EXPECT_EQ(storage.back(), SQLITE_FULL);
  }
  std::filesystem::remove(dir + "/filler");
  EXPECT_TRUE(store.checkWritable());

  store.setGlobalSetting("computerName", "small");
  std::string v;
  EXPECT_EQ(store.getGlobalSetting("computerName", v), kQVSuccess);
  EXPECT_EQ(v, "small");
  EXPECT_EQ(damage.load(), 0);
  store.closeDB();
}

}  // namespace
}  // namespace vx::testing
