// Deferred writes: seen at once through the store, in the file only with
// the next write that is not deferred (or an explicit commit), and lost
// together, and alone, when the process dies before that.
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/dispatch/SerialQueue.h"
#include "foundation/store/StoreCounters.h"
#include "foundation/store/tests/CommittedCount.h"
#include "foundation/store/tests/StoreTestSupport.h"

namespace vx::testing {
namespace {

constexpr const char* kSynced = "select count(*) from nd_files where status = 0";
constexpr const char* kDoneChunks = "select count(*) from nd_files_parts where status = 0";

TEST_F(StoreTest, DeferredWritesReachTheFileWithTheNextWriteThatIsNot) {
  addFile(1, "/r/a", 1);
  addFile(2, "/r/b", 1);
  addChunk(1, 1, 11);
  addChunk(2, 1, 21);
  ASSERT_FALSE(store_->hasDeferredWrites());

  // Each kind of operation that takes a deferred write: seen at once by
  // this store, not yet by a reader of the file.
  ASSERT_EQ(store_->updateFileState(1, "/r/a", 0, StoreWrite::Deferred), kQVSuccess);
  ASSERT_EQ(store_->updateFileProgress(1, 1, 11, StoreWrite::Deferred), kQVSuccess);
  EXPECT_TRUE(store_->hasDeferredWrites());
  EXPECT_EQ(count(kSynced), 1);
  EXPECT_EQ(count(kDoneChunks), 1);
  EXPECT_EQ(committedCount(path_, kSynced), 0);
  EXPECT_EQ(committedCount(path_, kDoneChunks), 0);

  // A read does not commit them; an ordinary single write does, with itself.
  int32_t state = -9;
  ASSERT_EQ(store_->getFileState(2, "/r/b", state), kQVSuccess);
  EXPECT_EQ(committedCount(path_, kSynced), 0);
  ASSERT_EQ(store_->updateFileProgress(2, 1, 21), kQVSuccess);
  EXPECT_FALSE(store_->hasDeferredWrites());
  EXPECT_EQ(committedCount(path_, kSynced), 1);
  EXPECT_EQ(committedCount(path_, kDoneChunks), 2);

  // An ordinary transaction commits them too.
  ASSERT_EQ(store_->updateFileTimeAndState(2, "/r/b", 5, 6, StoreWrite::Deferred), kQVSuccess);
  EXPECT_EQ(committedCount(path_, kSynced), 1);
  QVFileInfo c;
  c.fileID = 3;
  c.fileAbsPath = "/r/c";
  c.fileSyncState = 1;
  ASSERT_EQ(store_->executeUpdateWithSQLDicts({store_->dictionaryOfAddFile(kUser, c)}), kQVSuccess);
  EXPECT_EQ(committedCount(path_, kSynced), 2);
  EXPECT_EQ(committedCount(path_, "select count(*) from nd_files where file_id = 3"), 1);

  // So does the explicit commit, and the write check finds the file free.
  ASSERT_EQ(store_->updateFileState(3, "/r/c", 0, StoreWrite::Deferred), kQVSuccess);
  store_->commitDeferred();
  EXPECT_FALSE(store_->hasDeferredWrites());
  EXPECT_EQ(committedCount(path_, kSynced), 3);
  ASSERT_EQ(store_->updateFileState(3, "/r/c", 1, StoreWrite::Deferred), kQVSuccess);
  EXPECT_TRUE(store_->checkWritable());
  EXPECT_EQ(committedCount(path_, kSynced), 2);
  EXPECT_EQ(errors_, 0);
}

TEST_F(StoreTest, AProcessDyingWithDeferredWritesLosesThoseAndNothingElse) {
  addFile(1, "/r/a", 1);
  addFile(2, "/r/b", 1);
  addFile(3, "/r/c", 1);
  store_.reset();  // the child opens the file on its own

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DBAccessor store(path_, secrets());
    if (store.initDB([] {}) != kQVSuccess) ::_exit(2);
    store.initWithUserID(kUser, root_);
    (void)store.updateFileState(1, "/r/a", 0, StoreWrite::Deferred);
    (void)store.updateFileState(2, "/r/b", 0);  // commits the first with it
    (void)store.updateFileState(3, "/r/c", 0, StoreWrite::Deferred);
    QVFileInfo row;
    (void)store.updateFile(3, row, StoreWrite::Deferred);  // (refused id 0: nothing)
    ::_exit(store.hasDeferredWrites() ? 0 : 3);            // dies as a kill would: no close
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  store_ = std::make_unique<DBAccessor>(path_, secrets());
  ASSERT_EQ(store_->initDB([this] { ++errors_; }), kQVSuccess);
  store_->initWithUserID(kUser, root_);
  EXPECT_EQ(texts("select abs_path from nd_files where status = 0 order by abs_path"),
            (std::vector<std::string>{"/r/a", "/r/b"}));
  EXPECT_EQ(count("select count(*) from nd_files where status = 1"), 1);
  EXPECT_EQ(errors_, 0);
}

// Steps on one queue that each made a deferred write and then wait for the
// commit before going on (as a download does before it puts its file in
// place) share one commit, and each finds every write before its call in
// the file. A call made after that commit ran waits for a commit of its own.
TEST_F(StoreTest, StepsWaitingForTheCommitOfTheirDeferredWritesShareOne) {
  for (int64_t id = 1; id <= 4; ++id) addFile(id, "/r/" + std::to_string(id), 1);
  SerialQueue queue("store-test");
  std::mutex mutex;
  std::vector<int64_t> seen;  // committed synchronised rows, by callback
  auto waitFor = [&](size_t n) {
    for (int i = 0; i < 12000; ++i) {  // 60 s at most: a loaded machine
      {
        std::lock_guard lock(mutex);
        if (seen.size() >= n) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  auto step = [&](int64_t id) {
    ASSERT_EQ(store_->updateFileState(id, "/r/" + std::to_string(id), 0, StoreWrite::Deferred),
              kQVSuccess);
    store_->commitDeferredThen(queue, [&](bool) {
      std::lock_guard lock(mutex);
      seen.push_back(committedCount(path_, kSynced));
    });
  };

  const uint64_t commitsBefore = storeCounters().commits;
  // Three steps queued before the first one runs: one commit for all three.
  for (int64_t id = 1; id <= 3; ++id) queue.async([&, id] { step(id); });
  ASSERT_TRUE(waitFor(3));
  EXPECT_EQ(storeCounters().commits - commitsBefore, 1u);
  EXPECT_EQ(seen, (std::vector<int64_t>{3, 3, 3}));

  queue.async([&] { step(4); });
  ASSERT_TRUE(waitFor(4));
  EXPECT_EQ(storeCounters().commits - commitsBefore, 2u);
  EXPECT_EQ(seen.back(), 4);
  EXPECT_FALSE(store_->hasDeferredWrites());
  queue.shutdown();
  EXPECT_EQ(errors_, 0);
}

// The store on a small file system of its own that fills up. A step waiting
// for the commit of deferred writes learns that the commit failed; so does
// one whose own deferred write the full disk refused, although the commit
// after it finds room again; once the commit takes, the next step learns
// that too.
TEST(StoreOnAFullDisk, StepsWaitingForACommitLearnThatItsWritesWereLost) {
  const std::string dir = makeTempDir();
  ASSERT_FALSE(dir.empty());
  struct Unmount {
    std::string dir;
    bool mounted = false;
    ~Unmount() {
      if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } mount{dir};
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs for the store here: " << std::strerror(errno);
  }
  mount.mounted = true;
  auto store = std::make_unique<DBAccessor>(dir + "/movari.db");
  ASSERT_EQ(store->initDB([] {}), kQVSuccess);
  SerialQueue queue("store-test");
  auto fill = [&] {
    std::ofstream filler(dir + "/filler", std::ios::binary);
    const std::string block(64 * 1024, 'f');
    for (int i = 0; i < 32 && filler; ++i) filler << block << std::flush;
  };
  // A deferred write that needs new pages of the file at its commit.
  auto bigDeferredWrite = [&](const std::string& key) {
    store->inDeferredTransaction([&](SqlConnection& db) {
      store->updateDB(db, "insert or replace into nd_global_setting (key, value) values (?, ?)",
                      {key, std::string(256 * 1024, 'p')});
    });
  };
  auto commitThen = [&] {
    std::atomic<int> committed{-1};
    store->commitDeferredThen(queue, [&](bool ok) { committed = ok ? 1 : 0; });
    for (int i = 0; i < 12000 && committed.load() < 0; ++i) {  // 60 s at most
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return committed.load();
  };

  bigDeferredWrite("before the disk filled up");
  fill();
  EXPECT_EQ(commitThen(), 0) << "the failed commit was reported as kept";

  fill();  // the roll-back gave back the journal's room
  bigDeferredWrite("refused by the full disk");
  std::filesystem::remove(dir + "/filler");
  EXPECT_EQ(commitThen(), 0) << "the refused write was reported as kept";

  bigDeferredWrite("with room again");
  EXPECT_EQ(commitThen(), 1);
  EXPECT_EQ(committedCount(dir + "/movari.db",
                           "select count(*) from nd_global_setting where key = 'with room again'"),
            1);
  queue.shutdown();
  store.reset();
}

}  // namespace
}  // namespace vx::testing
