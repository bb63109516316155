// New and modified file downloads end to end: chunks into the cache file
// and into place, adoption of an identical file, conflict copies with their
// exact names under a fixed clock (and free variants when a name is taken),
// the modification cases, masked permissions and the whole-file check.
#include "sync/engine/tests/DownloadWorld.h"
#include "sync/tasks/DownAddFileTask.h"
#include "sync/tasks/DownloadSupport.h"

namespace vx::testing {
namespace {

constexpr const char* kStamp = "2014-05-06 03-04-05";  // 15:04:05 on a 12-hour clock

class DownloadFiles : public DownloadWorld {};

TEST_F(DownloadFiles, NewFileGoesThroughTheCacheIntoPlace) {
  const std::string big = randomBytes(2 * 2097143 + 1000, 7);
  service_->putFileAt(uid_, "/docs/big.bin", big);
  service_->putFileAt(uid_, "/empty.txt", "");
  service_->putFileAt(uid_, "/docs/README", "hello");
  syncDown();
  expectInSync();
  EXPECT_EQ(MD5String(readFile(root_ + "docs/big.bin")), MD5String(big));
  EXPECT_EQ(countOf("1200"), 4u);  // three chunks and one
  // Nothing left half-way in the cache folder, every row synchronised.
  int32_t state = 9;
  ASSERT_EQ(
      db_->getFileState(service_->fileIDAt(uid_, "/docs/big.bin"), root_ + "docs/big.bin", state),
      kQVSuccess);
  EXPECT_EQ(state, 0);
  TaskList again;
  ASSERT_EQ(analyse(again), kQVSuccess);
  EXPECT_TRUE(again.empty());
}

TEST_F(DownloadFiles, IdenticalLocalFileIsAdoptedUntouched) {
  service_->putFileAt(uid_, "/a.txt", "same bytes");
  writeFile(root_ + "a.txt", "same bytes");
  struct stat before {};
  ASSERT_EQ(::stat((root_ + "a.txt").c_str(), &before), 0);
  syncDown();
  expectInSync();
  EXPECT_EQ(countOf("1200"), 0u);
  struct stat after {};
  ASSERT_EQ(::stat((root_ + "a.txt").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
}

TEST_F(DownloadFiles, ItemsInTheWayBecomeConflictCopiesWithExactNames) {
  service_->putFileAt(uid_, "/a.txt", "server a");
  service_->putFileAt(uid_, "/notes", "server notes");
  service_->putFileAt(uid_, "/b.txt", "server b");
  service_->putFileAt(uid_, "/c.txt", "server c");
  writeFile(root_ + "a.txt", "local a");
  writeFile(root_ + "notes", "local notes");
  writeFile(root_ + "b.txt/inner.txt", "a folder in the way");
  // A conflict copy from twelve hours earlier has the same time text: the
  // new copy takes a free variant and the old one stays.
  writeFile(root_ + "c.txt", "local c");
  writeFile(root_ + std::string("c(冲突") + kStamp + ").txt", "older copy");
  syncDown();
  const auto tree = rootTree();
  EXPECT_EQ(readFile(root_ + "a.txt"), "server a");
  EXPECT_EQ(readFile(root_ + std::string("a(冲突") + kStamp + ").txt"), "local a");
  EXPECT_EQ(readFile(root_ + std::string("notes(冲突") + kStamp + ")"), "local notes");
  EXPECT_EQ(readFile(root_ + "b.txt"), "server b");
  EXPECT_EQ(readFile(root_ + std::string("b.txt(冲突") + kStamp + ")/inner.txt"),
            "a folder in the way");
  EXPECT_EQ(readFile(root_ + std::string("c(冲突") + kStamp + ").txt"), "older copy");
  EXPECT_EQ(readFile(root_ + std::string("c(冲突") + kStamp + ")(2).txt"), "local c");
  EXPECT_EQ(readFile(root_ + "c.txt"), "server c");
  EXPECT_EQ(storeTree(), serviceTree());
}

TEST_F(DownloadFiles, ServiceModificationMeetsEveryLocalState) {
  for (const char* f : {"/keep.txt", "/edit.txt", "/same.txt", "/gone.txt", "/dir.txt"}) {
    service_->putFileAt(uid_, f, std::string("v1 of ") + f);
  }
  syncDown();
  expectInSync();
  writeFile(root_ + "edit.txt", "local edit");
  writeFile(root_ + "same.txt", std::string("v2 of /same.txt"));
  fs::remove(root_ + "gone.txt");
  fs::remove(root_ + "dir.txt");
  writeFile(root_ + "dir.txt/x", "folder now");
  for (const char* f : {"/keep.txt", "/edit.txt", "/same.txt", "/gone.txt", "/dir.txt"}) {
    service_->putFileAt(uid_, f, std::string("v2 of ") + f);
  }
  TaskList tasks;
  ASSERT_EQ(analyse(tasks), kQVSuccess);
  ASSERT_EQ(tasks.size(), 5u);
  for (const auto& t : tasks) EXPECT_EQ(t->taskType(), kDownModifyFileTask);
  runTasks(tasks);
  for (const char* f : {"keep.txt", "edit.txt", "same.txt", "gone.txt", "dir.txt"}) {
    EXPECT_EQ(readFile(root_ + f), std::string("v2 of /") + f) << f;
  }
  EXPECT_EQ(readFile(root_ + std::string("edit(冲突") + kStamp + ").txt"), "local edit");
  EXPECT_EQ(readFile(root_ + std::string("dir.txt(冲突") + kStamp + ")/x"), "folder now");
  EXPECT_EQ(storeTree(), serviceTree());
}

TEST_F(DownloadFiles, PlacedModeIsMaskedAndUncheckedContentNeverPlaced) {
  service_->putFileAt(uid_, "/run.sh", "#!/bin/sh\n");
  TaskList tasks;
  ASSERT_EQ(analyse(tasks), kQVSuccess);
  ASSERT_EQ(tasks.size(), 1u);
  auto info = static_cast<DownAddFileTask&>(*tasks[0]).fileInfo();
  info.fileAttribute = 06777;  // set-id, sticky, world-writable
  auto task = std::make_shared<DownAddFileTask>(*ctx_, uid_, info);
  commit({task});
  const ::mode_t old = ::umask(022);
  EXPECT_EQ(runBody(task, false), 0);
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat((root_ + "run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  // A file whose bytes do not match the service's MD5 is fetched again a
  // few times and then parked; the user's file at the path is never
  // replaced by it.
  service_->plantFile(uid_, 0, "bad", "bin", "real bytes", "0123456789abcdef0123456789abcdef");
  writeFile(root_ + "bad.bin", "user content");
  TaskList bad;
  ASSERT_EQ(analyse(bad), kQVSuccess);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(runTasks(bad), (std::vector<int32_t>{kQVFileAccessErr}));
  EXPECT_EQ(readFile(root_ + "bad.bin"), "user content");
  EXPECT_EQ(todo_.size(), 1u);
  EXPECT_EQ(todo_[0]->getTodoTaskDescription(), "无法下载文件“bad.bin”：稍后重试");
  EXPECT_EQ(retryTodo(), (std::vector<int32_t>{kQVFileAccessErr}));
  EXPECT_EQ(readFile(root_ + "bad.bin"), "user content");
}

// A download parked because it could not be placed (its folder was swapped
// for a link) is placed by its retry once the folder is real again, and
// the row ends synchronised with the placed file.
TEST_F(DownloadFiles, ParkedDownloadRetryThatSucceedsMarksTheRowSynchronised) {
  service_->createFolderAt(uid_, "/p/");
  syncDown();
  fs::remove(root_ + "p");
  fs::create_directory_symlink(outside_ + "sub", root_ + "p");
  service_->putFileAt(uid_, "/p/x.txt", "content of x");
  TaskList tasks;
  ASSERT_EQ(analyse(tasks), kQVSuccess);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(runTasks(tasks), (std::vector<int32_t>{kQVFileAccessErr}));
  ASSERT_EQ(todo_.size(), 1u);
  EXPECT_EQ(storeTree().count("/p/x.txt"), 0u);

  fs::remove(root_ + "p");
  fs::create_directory(root_ + "p");
  EXPECT_EQ(retryTodo(), (std::vector<int32_t>{0}));
  EXPECT_EQ(readFile(root_ + "p/x.txt"), "content of x");
  EXPECT_EQ(storeTree()["/p/x.txt"], MD5String("content of x"));
  expectInSync();
}

TEST_F(DownloadFiles, MismatchedDownloadStaysParkedUntilTheServiceFileChanges) {
  service_->plantFile(uid_, 0, "bad", "bin", "real bytes", "0123456789abcdef0123456789abcdef");
  TaskList bad;
  ASSERT_EQ(analyse(bad), kQVSuccess);
  ASSERT_EQ(bad.size(), 1u);
  service_->clearRequests();
  EXPECT_EQ(runTasks(bad), (std::vector<int32_t>{kQVFileAccessErr}));
  EXPECT_EQ(countOf("1200"), 3u);  // three tries, one chunk each

  // Two retry passes, each followed by a pull: the same version is never
  // fetched again and the warning stays.
  service_->clearRequests();
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(retryTodo(), (std::vector<int32_t>{kQVFileAccessErr})) << pass;
    syncDown();
    ASSERT_EQ(todo_.size(), 1u);
    EXPECT_EQ(todo_[0]->getTodoTaskDescription(), "无法下载文件“bad.bin”：稍后重试");
  }
  EXPECT_EQ(countOf("1200"), 0u);
  EXPECT_FALSE(fs::exists(root_ + "bad.bin"));
  EXPECT_EQ(storeTree().count("/bad.bin"), 0u);

  // A new version on the service ends the park; the next pull fetches it.
  ASSERT_NE(service_->putFileAt(uid_, "/bad.bin", "good bytes"), 0);
  EXPECT_EQ(retryTodo(), (std::vector<int32_t>{kQVTaskCancelled}));
  syncDown();
  EXPECT_TRUE(todo_.empty());
  EXPECT_EQ(readFile(root_ + "bad.bin"), "good bytes");
  expectInSync();
}

TEST_F(DownloadFiles, ParkedDeletionAtTheTargetIsReplacedOnlyWhenUnchanged) {
  service_->putFileAt(uid_, "/p.txt", "old");
  service_->putFileAt(uid_, "/q.txt", "old");
  syncDown();
  // Both deletions fail and park (a read-only folder refuses them).
  QVFileInfo p, q;
  ASSERT_EQ(db_->getFileInfo(service_->fileIDAt(uid_, "/p.txt"), root_ + "p.txt", p), 0);
  ASSERT_EQ(db_->getFileInfo(service_->fileIDAt(uid_, "/q.txt"), root_ + "q.txt", q), 0);
  db_->changeFileToTodo(p.fileID, p.fileVersion, p.fileAbsPath);
  db_->changeFileToTodo(q.fileID, q.fileVersion, q.fileAbsPath);
  // q is edited keeping its size: it must survive as a conflict copy.
  writeFile(root_ + "q.txt", "new");
  fs::last_write_time(root_ + "q.txt",
                      fs::last_write_time(root_ + "p.txt") + std::chrono::seconds(5));
  service_->removeAt(uid_, "/p.txt");
  service_->removeAt(uid_, "/q.txt");
  service_->putFileAt(uid_, "/p.txt", "brand new p");
  service_->putFileAt(uid_, "/q.txt", "brand new q");
  syncDown();
  EXPECT_EQ(readFile(root_ + "p.txt"), "brand new p");
  EXPECT_FALSE(fs::exists(root_ + std::string("p(冲突") + kStamp + ").txt"));
  EXPECT_EQ(readFile(root_ + "q.txt"), "brand new q");
  EXPECT_EQ(readFile(root_ + std::string("q(冲突") + kStamp + ").txt"), "new");
}

}  // namespace
}  // namespace vx::testing
