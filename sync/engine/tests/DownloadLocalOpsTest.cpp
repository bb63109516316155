// Local deletions, folder creation, moves and renames end to end, the
// break-down through the cache, swaps and rotations without loss, broken
// listings, hostile names and a full disk.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>

#include "sync/engine/tests/DownloadWorld.h"
#include "sync/tasks/DownAddDirTask.h"
#include "sync/tasks/DownDelDirTask.h"
#include "sync/tasks/DownRelocateTasks.h"

namespace vx::testing {
namespace {

constexpr const char* kOpsStamp = "2014-05-06 03-04-05";

class DownloadLocalOps : public DownloadWorld {};

TEST_F(DownloadLocalOps, DeletedFileIsKeptInTheDatedCacheAndReusedWithoutTransfer) {
  const std::string content = randomBytes(3000, 3);
  service_->putFileAt(uid_, "/d/report.txt", content);
  service_->putFileAt(uid_, "/d/changed.txt", "v1");
  seedAndSync();
  writeFile(root_ + "d/changed.txt", "local change");
  service_->removeAt(uid_, "/d/report.txt");
  service_->removeAt(uid_, "/d/changed.txt");
  syncDown();
  const std::string md5 = MD5String(content);
  const std::string kept = "2014-05-06/report(deleted " + md5 + ").txt";
  EXPECT_EQ(MD5String(readFile(root_ + ".movari.cache/" + kept)), md5);
  int64_t cachedTime = 0;
  std::string name;
  ASSERT_EQ(db_->searchInCache(3000, md5, cachedTime, name), kQVSuccess);
  EXPECT_EQ(name, kept);
  // The changed file stays and the store forgets it (the next scan uploads it).
  EXPECT_EQ(readFile(root_ + "d/changed.txt"), "local change");
  EXPECT_EQ(storeTree(), serviceTree());

  // The same content comes back: taken from the cache, no chunk received.
  service_->clearRequests();
  service_->putFileAt(uid_, "/elsewhere.txt", content);
  syncDown();
  EXPECT_EQ(countOf("1200"), 0u);
  EXPECT_EQ(MD5String(readFile(root_ + "elsewhere.txt")), md5);
  EXPECT_FALSE(fs::exists(root_ + ".movari.cache/" + kept));
  EXPECT_NE(db_->searchInCache(3000, md5, cachedTime, name), kQVSuccess);
}

// Placing a kept file reads all of it for its MD5: that runs on the task
// queue, never on the main queue where the service's chunk-list reply
// arrives (the tray and the windows would freeze on a big file).
TEST_F(DownloadLocalOps, KeptFileIsPlacedOnTheTaskQueueNotTheMainQueue) {
  const std::string content = randomBytes(5000, 4);
  service_->putFileAt(uid_, "/kept.bin", content);
  seedAndSync();
  service_->removeAt(uid_, "/kept.bin");
  syncDown();
  ASSERT_FALSE(fs::exists(root_ + "kept.bin"));
  service_->putFileAt(uid_, "/back.bin", content);
  TaskList tasks;
  ASSERT_EQ(analyse(tasks), kQVSuccess);
  ASSERT_EQ(tasks.size(), 1u);
  commit(tasks);
  std::atomic<int> code{1};
  std::atomic<bool> onTaskQueue{false};
  TaskPtr task = tasks[0];
  taskQueue_->async([&, task] {
    task->onStart();
    task->processTask([&](int32_t c) {
      onTaskQueue = taskQueue_->isCurrent();
      code = c;
    });
  });
  ASSERT_TRUE(mainQueue_.pumpUntil([&] { return code.load() != 1; }, std::chrono::seconds(30)));
  (void)taskQueue_->sync([] {});
  EXPECT_EQ(code.load(), 0);
  EXPECT_TRUE(onTaskQueue.load()) << "the kept file was placed on the main queue";
  task->onSucceed();
  EXPECT_EQ(readFile(root_ + "back.bin"), content);
  expectInSync();
}

// A deletion on the service removes only the synchronised file: a regular
// file with the recorded time. An edited file, and a folder or a link that
// took the path with the very same time, stay as they are.
// Whatever holds the name of a download's cache file (a link to a file
// outside the root, a FIFO) is cleared, never written through or waited on,
// and the download lands.
TEST_F(DownloadLocalOps, WhatHoldsTheCacheFileNameIsClearedNotFollowed) {
  struct Case {
    const char* name;
    std::function<void(const std::string& cachePath)> plant;
  };
  const Case cases[] = {
      {"link", [&](const std::string& p) { fs::create_symlink(outside_ + "secret.txt", p); }},
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  seedAndSync();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = randomBytes(4096, 40 + n);
    const std::string name = std::string("planted-") + c.name + ".bin";
    service_->putFileAt(uid_, "/" + name, content);
    QVFileInfo file;
    file.fileAbsPath = root_ + name;
    file.fileMD5 = MD5String(content);
    fs::create_directories(root_ + ".movari.cache");
    const std::string cachePath = file.getCachePath(root_ + ".movari.cache/");
    c.plant(cachePath);
    syncDown();
    EXPECT_EQ(readFile(root_ + name), content);
    // The planted item was in the way: the cache file took its name and moved on.
    EXPECT_FALSE(fs::exists(fs::symlink_status(cachePath)));
    ++n;
  }
  EXPECT_EQ(readFile(outside_ + "secret.txt"), "do not touch");
  EXPECT_EQ(storeTree(), serviceTree());
}

TEST_F(DownloadLocalOps, OnlyARegularFileWithTheRecordedTimeIsDeleted) {
  for (const char* f : {"/same.txt", "/edited.txt", "/dir.txt", "/link.txt"}) {
    service_->putFileAt(uid_, f, std::string("v1 of ") + f);
  }
  seedAndSync();
  auto recorded = [&](const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::lstat((root_ + name).c_str(), &st), 0);
    return st.st_mtim;
  };
  auto setTime = [&](const std::string& name, timespec t) {
    const timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root_ + name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  timespec edited = recorded("edited.txt");
  writeFile(root_ + "edited.txt", "v1 of /edited.tx!");  // same size
  edited.tv_sec += 10;
  setTime("edited.txt", edited);
  const timespec dirTime = recorded("dir.txt");
  fs::remove(root_ + "dir.txt");
  writeFile(root_ + "dir.txt/inner.txt", "inside");
  setTime("dir.txt", dirTime);
  const timespec linkTime = recorded("link.txt");
  fs::remove(root_ + "link.txt");
  fs::create_symlink(outside_ + "secret.txt", root_ + "link.txt");
  setTime("link.txt", linkTime);

  for (const char* f : {"/same.txt", "/edited.txt", "/dir.txt", "/link.txt"}) {
    ASSERT_TRUE(service_->removeAt(uid_, f));
  }
  syncDown();
  EXPECT_FALSE(fs::exists(root_ + "same.txt"));
  EXPECT_EQ(readFile(root_ + "edited.txt"), "v1 of /edited.tx!");
  EXPECT_EQ(readFile(root_ + "dir.txt/inner.txt"), "inside");
  EXPECT_TRUE(fs::is_symlink(root_ + "link.txt"));
  EXPECT_EQ(readFile(outside_ + "secret.txt"), "do not touch");
  EXPECT_TRUE(storeTree().empty());
}

// A folder deleted on the service whose path now holds something else (a
// file, a link to a folder outside) leaves that item alone, and the store
// forgets the folder: the item is the user's, for the next scan to send.
TEST_F(DownloadLocalOps, NonFolderAtADeletedFolderPathIsLeft) {
  service_->createFolderAt(uid_, "/asfile/");
  service_->createFolderAt(uid_, "/aslink/");
  syncDown();
  fs::remove(root_ + "asfile");
  writeFile(root_ + "asfile", "a file now");
  fs::remove(root_ + "aslink");
  fs::create_directory_symlink(outside_ + "sub", root_ + "aslink");
  ASSERT_TRUE(service_->removeAt(uid_, "/asfile/"));
  ASSERT_TRUE(service_->removeAt(uid_, "/aslink/"));
  syncDown();
  EXPECT_EQ(readFile(root_ + "asfile"), "a file now");
  EXPECT_TRUE(fs::is_symlink(root_ + "aslink"));
  EXPECT_TRUE(fs::is_directory(outside_ + "sub"));
  EXPECT_TRUE(storeTree().empty());
  // Nothing waits parked: what stands there goes to the service instead.
  EXPECT_TRUE(todo_.empty());
}

// A folder the service deleted goes when it holds only ignorable names; one
// holding a file the user made here stays with it, and the store forgets
// the folder, so the next local scan sends both back to the service.
TEST_F(DownloadLocalOps, FolderDeletionKeepsUserFilesAndGivesTheFolderBack) {
  service_->createFolderAt(uid_, "/junk/");
  service_->createFolderAt(uid_, "/mine/");
  syncDown();
  writeFile(root_ + "junk/Thumbs.db", "x");
  writeFile(root_ + "junk/.DS_Store", "x");
  writeFile(root_ + "mine/precious.doc", "user file");
  service_->removeAt(uid_, "/junk/");
  service_->removeAt(uid_, "/mine/");
  syncDown();
  EXPECT_FALSE(fs::exists(root_ + "junk"));
  EXPECT_EQ(readFile(root_ + "mine/precious.doc"), "user file");
  EXPECT_TRUE(todo_.empty());
  std::vector<QVDirInfo> folders;
  std::vector<QVFileInfo> files;
  db_->getLocalDirForTargetUser(uid_, true, folders, files);
  EXPECT_TRUE(folders.empty() && files.empty()) << "the store still holds a row of the folder";
}

// A folder that only holds a file whose own deletion is parked (it could
// not be removed) waits parked, with a warning naming the folder and what
// the user can do; its retry removes it once that file is gone.
TEST_F(DownloadLocalOps, FolderHoldingOnlyAParkedDeletionWaitsForIt) {
  service_->putFileAt(uid_, "/held/stuck.txt", "stuck");
  seedAndSync();
  QVFileInfo stuck;
  ASSERT_EQ(db_->getFileInfo(service_->fileIDAt(uid_, "/held/stuck.txt"), root_ + "held/stuck.txt",
                             stuck),
            kQVSuccess);
  db_->changeFileToTodo(stuck.fileID, stuck.fileVersion, stuck.fileAbsPath);
  QVDirInfo held;
  ASSERT_EQ(db_->getDirInfo(root_ + "held/", held), kQVSuccess);
  ASSERT_TRUE(service_->removeAt(uid_, "/held/"));
  writeFile(root_ + "held/.DS_Store", "x");

  auto task = std::make_shared<DownDelDirTask>(*ctx_, uid_, held);
  EXPECT_EQ(runTasks({task}), (std::vector<int32_t>{kQVFileAccessErr}));
  ASSERT_EQ(todo_.size(), 1u);
  EXPECT_EQ(todo_[0]->getTodoTaskDescription(),
            "无法删除本地文件夹“held”：请检查该文件夹的访问权限，或自行将其删除");
  // It waits for the user: its retries back off instead of running every pass.
  EXPECT_TRUE(todo_[0]->parkedRetryBacksOff());
  EXPECT_EQ(retryTodo(), (std::vector<int32_t>{kQVFileAccessErr}));
  EXPECT_EQ(readFile(root_ + "held/stuck.txt"), "stuck");
  fs::remove(root_ + "held/stuck.txt");
  db_->removeDelTodoFile(stuck.fileAbsPath);
  EXPECT_EQ(retryTodo(), (std::vector<int32_t>{0}));
  EXPECT_FALSE(fs::exists(root_ + "held"));
  expectInSync();
}

// A folder deleted on the service is judged (only ignorable names inside)
// and then removed; what the user does to it in between is never lost:
// exactly the items judged go, each only while it is still the item judged,
// and anything else keeps the folder, which the store then forgets so that
// the next scan sends it back to the service (-4). Links are removed as
// links, never followed.
TEST_F(DownloadLocalOps, FolderDeletionRemovesOnlyWhatItJudged) {
  struct Case {
    const char* name;
    std::function<void(const std::string& dir)> change;
    int32_t code;
    std::map<std::string, std::string> left;  // below the folder's parent
  };
  const std::string thumbs = MD5String("thumbs");
  const std::vector<Case> cases = {
      {"untouched", [](const std::string&) {}, 0, {}},
      {"new-file",
       [](const std::string& d) { writeFile(d + "new.txt", "saved meanwhile"); },
       kQVTaskCancelled,
       {{"/new-file/", ""}, {"/new-file/new.txt", MD5String("saved meanwhile")}}},
      {"replaced",
       [](const std::string& d) {
         writeFile(d + "next.db", "another file");
         fs::rename(d + "next.db", d + "Thumbs.db");
       },
       kQVTaskCancelled,
       {{"/replaced/", ""}, {"/replaced/Thumbs.db", MD5String("another file")}}},
      {"rewritten",
       [](const std::string& d) {
         std::ofstream(d + "Thumbs.db", std::ios::binary | std::ios::app) << ", more";
       },
       kQVTaskCancelled,
       {{"/rewritten/", ""}, {"/rewritten/Thumbs.db", MD5String("thumbs, more")}}},
      {"sub-gains",
       [](const std::string& d) { writeFile(d + "~$sub/new.txt", "in the subfolder"); },
       kQVTaskCancelled,
       {{"/sub-gains/", ""},
        {"/sub-gains/~$sub/", ""},
        {"/sub-gains/~$sub/new.txt", MD5String("in the subfolder")}}},
      {"linked",
       [this](const std::string& d) {
         fs::remove(d + "Thumbs.db");
         fs::create_symlink(outside_ + "secret.txt", d + "Thumbs.db");
       },
       kQVTaskCancelled,
       {{"/linked/", ""}, {"/linked/Thumbs.db", "link:" + outside_ + "secret.txt"}}},
      {"sub-linked",
       [this](const std::string& d) {
         writeFile(outside_ + "sub/.DS_Store", "outside");
         fs::remove_all(d + "~$sub");
         fs::create_directory_symlink(outside_ + "sub", d + "~$sub");
       },
       kQVTaskCancelled,
       {{"/sub-linked/", ""}, {"/sub-linked/~$sub", "link:" + outside_ + "sub"}}},
      {"swapped",
       [](const std::string& d) {
         fs::rename(d, d.substr(0, d.size() - 1) + "-moved");
         fs::create_directory(d);
       },
       kQVTaskCancelled,
       {{"/swapped/", ""},
        {"/swapped-moved/", ""},
        {"/swapped-moved/Thumbs.db", thumbs},
        {"/swapped-moved/~$sub/", ""},
        {"/swapped-moved/~$sub/.DS_Store", MD5String("ds")}}},
      {"gone", [](const std::string& d) { fs::remove_all(d); }, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    const std::string dir = root_ + name + "/";
    service_->createFolderAt(uid_, "/" + name + "/");
    syncDown();
    writeFile(dir + "Thumbs.db", "thumbs");
    writeFile(dir + "~$sub/.DS_Store", "ds");
    QVDirInfo info;
    ASSERT_EQ(db_->getDirInfo(dir, info), kQVSuccess);
    ASSERT_TRUE(service_->removeAt(uid_, "/" + name + "/"));

    int changes = 0;
    WhileRemovingAFolder during([&](const std::string& path) {
      EXPECT_EQ(path, dir);
      ++changes;
      c.change(path);
    });
    auto task = std::make_shared<DownDelDirTask>(*ctx_, uid_, info);
    EXPECT_EQ(runTasks({task}), (std::vector<int32_t>{c.code}));
    EXPECT_EQ(changes, 1);
    std::map<std::string, std::string> left;
    for (const auto& [path, value] : rootTree()) {
      if (path.starts_with("/" + name + "/") || path.starts_with("/" + name + "-")) {
        left[path] = value;
      }
    }
    EXPECT_EQ(left, c.left);
    if (name == "sub-linked") {
      EXPECT_EQ(readFile(outside_ + "sub/.DS_Store"), "outside") << "removed through a link";
      fs::remove(outside_ + "sub/.DS_Store");
    }
    EXPECT_TRUE(todo_.empty());
    EXPECT_NE(db_->getDirInfo(dir, info), kQVSuccess) << "the store still holds the folder";
    EXPECT_TRUE(storeTree().empty());
  }
}

TEST_F(DownloadLocalOps, MovesAndRenamesAreAppliedAndNewFolderReplacesALocalFile) {
  service_->putFileAt(uid_, "/a/f.txt", "f");
  service_->putFileAt(uid_, "/a/sub/g.txt", "g");
  service_->putFileAt(uid_, "/h.txt", "h");
  service_->createFolderAt(uid_, "/target/");
  seedAndSync();
  ASSERT_TRUE(service_->renameAt(uid_, "/a/", "b"));
  ASSERT_TRUE(service_->moveAt(uid_, "/h.txt", "/target/"));
  ASSERT_TRUE(service_->renameAt(uid_, "/b/f.txt", "f2.md"));
  service_->createFolderAt(uid_, "/clash/");
  writeFile(root_ + "clash", "a local file named like the new folder");
  service_->clearRequests();
  syncDown();
  expectInSync();
  EXPECT_EQ(countOf("1200"), 0u);
  EXPECT_EQ(readFile(root_ + std::string("clash(冲突") + kOpsStamp + ")"),
            "a local file named like the new folder");
}

// The user replaced synchronised folder n/ by a file n while the service
// got a new file below it (in n/, or in a new n/sub/): the local file moves
// to n(冲突<time>) before anything is fetched, and the new file comes down
// into n/, fetched once. A file that takes the folder's place while the
// chunk comes in is moved aside before the placing. A link at n is left as
// it is (nothing outside the root changes) and the download waits parked.
TEST_F(DownloadLocalOps, AFileWhereTheServiceFilledAFolderMovesAsideBeforeTheFetch) {
  enum class Kind { File, FileDuringFetch, Link };
  struct Case {
    const char* name;
    const char* below;  // the new file, below n/
    Kind kind;
  };
  for (const Case& c :
       {Case{"plain", "new.bin", Kind::File}, Case{"deeper", "sub/new.bin", Kind::File},
        Case{"meanwhile", "new.bin", Kind::FileDuringFetch},
        Case{"linked", "new.bin", Kind::Link}}) {
    SCOPED_TRACE(c.name);
    const std::string n = c.name;
    service_->putFileAt(uid_, "/" + n + "/f.txt", "f");
    seedAndSync();
    auto replaceFolder = [&] {
      fs::remove_all(root_ + n);
      if (c.kind == Kind::Link) {
        fs::create_directory_symlink(outside_ + "sub", root_ + n);
      } else {
        writeFile(root_ + n, "the user's file " + n);
      }
    };
    if (c.kind != Kind::FileDuringFetch) replaceFolder();
    const std::string content = randomBytes(5000, 7);
    service_->putFileAt(uid_, "/" + n + "/" + c.below, content);
    const std::string aside = root_ + n + "(冲突" + kOpsStamp + ")";
    std::atomic<bool> asideAtFetch{false};
    movari::local::Fault atFetch;
    atFetch.command = "1200";
    atFetch.times = 1;
    atFetch.whileHeld = [&](const movari::local::RecordedRequest&) {
      asideAtFetch.store(fs::exists(aside));
      if (c.kind == Kind::FileDuringFetch) replaceFolder();
    };
    service_->addFault(atFetch);
    service_->clearRequests();
    syncDown();
    service_->clearFaults();
    if (c.kind == Kind::Link) {
      EXPECT_TRUE(fs::is_symlink(root_ + n));
      EXPECT_FALSE(fs::exists(aside));
      EXPECT_EQ(todo_.size(), 1u);
      todo_.clear();
      continue;
    }
    if (c.kind == Kind::File) {
      EXPECT_TRUE(asideAtFetch.load()) << "fetched before the file was moved aside";
    }
    EXPECT_EQ(readFile(aside), "the user's file " + n);
    EXPECT_EQ(MD5String(readFile(root_ + n + "/" + c.below)), MD5String(content));
    EXPECT_EQ(countOf("1200"), 1u);
    EXPECT_TRUE(todo_.empty());
    EXPECT_EQ(storeTree().count("/" + n + "/" + c.below), 1u);
  }
}

TEST_F(DownloadLocalOps, SwapAndRotationLoseNoContent) {
  service_->putFileAt(uid_, "/a.txt", "content A");
  service_->putFileAt(uid_, "/b.txt", "content B");
  service_->putFileAt(uid_, "/x", "content X");
  service_->putFileAt(uid_, "/y", "content Y");
  service_->putFileAt(uid_, "/z", "content Z");
  seedAndSync();
  ASSERT_TRUE(service_->renameAt(uid_, "/a.txt", "tmp.txt"));
  ASSERT_TRUE(service_->renameAt(uid_, "/b.txt", "a.txt"));
  ASSERT_TRUE(service_->renameAt(uid_, "/tmp.txt", "b.txt"));
  ASSERT_TRUE(service_->renameAt(uid_, "/x", "t"));
  ASSERT_TRUE(service_->renameAt(uid_, "/z", "x"));
  ASSERT_TRUE(service_->renameAt(uid_, "/y", "z"));
  ASSERT_TRUE(service_->renameAt(uid_, "/t", "y"));
  service_->clearRequests();
  syncDown();
  EXPECT_EQ(readFile(root_ + "a.txt"), "content B");
  EXPECT_EQ(readFile(root_ + "b.txt"), "content A");
  EXPECT_EQ(readFile(root_ + "x"), "content Z");
  EXPECT_EQ(readFile(root_ + "y"), "content X");
  EXPECT_EQ(readFile(root_ + "z"), "content Y");
  expectInSync();
  EXPECT_EQ(countOf("1200"), 0u);  // everything came back from the cache
}

TEST_F(DownloadLocalOps, FolderMovedUnderAMissingParentGetsTheChain) {
  service_->putFileAt(uid_, "/m/f.txt", "f");
  seedAndSync();
  QVDirInfo oldDir;
  ASSERT_EQ(db_->getDirInfo(root_ + "m/", oldDir), kQVSuccess);
  QVDirInfo newDir = oldDir;
  newDir.dirPID = 777;
  newDir.dirAbsPath = root_ + "p/q/m/";
  auto move = std::make_shared<DownMoveDirTask>(*ctx_, uid_, oldDir, newDir);
  EXPECT_EQ(runTasks({move}), (std::vector<int32_t>{0}));
  EXPECT_EQ(readFile(root_ + "p/q/m/f.txt"), "f");
  QVDirInfo moved;
  EXPECT_EQ(db_->getDirInfo(root_ + "p/q/m/", moved), kQVSuccess);
}

// X (with a subfolder) is removed here while the service renames it to Y
// and makes a new X holding a file. The rename breaks down; the new X's
// row, written when the pull was queued, is not the renamed folder's: it is
// neither deleted nor re-added at Y, and no two rows ever share a path.
TEST_F(DownloadLocalOps, BreakDownOfARenamedFolderLeavesTheNewFolderAtItsOldName) {
  service_->putFileAt(uid_, "/X/f.txt", "f");
  service_->putFileAt(uid_, "/X/s/g.txt", "g");
  seedAndSync();
  const int64_t a = service_->folderIDAt(uid_, "/X/");
  fs::remove_all(root_ + "X");
  ASSERT_TRUE(service_->renameAt(uid_, "/X/", "Y"));
  const int64_t b = service_->createFolderAt(uid_, "/X/");
  service_->putFileAt(uid_, "/X/new.txt", "new");

  TaskList tasks;
  ASSERT_EQ(analyse(tasks), kQVSuccess);
  runTasks(tasks);
  // Every folder row, in any state, after the pull's tasks.
  std::vector<QVDirInfo> folders;
  std::vector<QVFileInfo> files;
  db_->getLocalDirForTargetUser(uid_, true, folders, files);
  std::multimap<std::string, int64_t> rows;
  for (const auto& d : folders) rows.emplace(d.dirAbsPath.substr(root_.size() - 1), d.dirID);
  const std::multimap<std::string, int64_t> expectedRows = {
      {"/X/", b}, {"/Y/", a}, {"/Y/s/", service_->folderIDAt(uid_, "/Y/s/")}};
  EXPECT_EQ(rows, expectedRows);
  for (const auto& t : ran_) {
    if (auto* del = dynamic_cast<DownDelDirTask*>(t.get())) {
      EXPECT_NE(del->dirInfo().dirID, b) << "the new folder's row was deleted";
    }
    if (auto* add = dynamic_cast<DownAddDirTask*>(t.get())) {
      EXPECT_TRUE(add->dirInfo().dirID != b || add->dirInfo().dirAbsPath == root_ + "X/")
          << "the new folder was added at " << add->dirInfo().dirAbsPath;
    }
  }
  syncDown();
  EXPECT_EQ(readFile(root_ + "X/new.txt"), "new");
  EXPECT_EQ(readFile(root_ + "Y/s/g.txt"), "g");
  expectInSync();
}

TEST_F(DownloadLocalOps, BrokenListingIsRefusedAndNothingQueued) {
  service_->createFolderAt(uid_, "/fine/");
  const int64_t orphan = service_->plantFolder(uid_, 987654, "orphan");
  ASSERT_NE(orphan, 0);
  TaskList tasks;
  EXPECT_EQ(analyse(tasks), kQVPathIncomplete);
  EXPECT_TRUE(tasks.empty());
  EXPECT_NE(helper_.errorMsg().find("orphan"), std::string::npos);
  // Each later check refuses it the same way and queues nothing.
  EXPECT_EQ(analyse(tasks), kQVPathIncomplete);
  EXPECT_TRUE(tasks.empty());
}

TEST_F(DownloadLocalOps, HostileListingStaysInsideTheRoot) {
  service_->putFileAt(uid_, "/ok.txt", "fine");
  const int64_t dotdot = service_->plantFolder(uid_, 0, "..");
  service_->plantFile(uid_, dotdot, "escape", "txt", "outside!");
  service_->plantFolder(uid_, 0, ".");
  service_->plantFolder(uid_, 0, "");
  service_->plantFile(uid_, 0, "a/b", "txt", "slash");
  service_->plantFile(uid_, 0, "../../outside/secret", "txt", "overwrite");
  service_->plantFile(uid_, 0, "a\\b", "txt", "backslash is a plain character");
  service_->plantFile(uid_, 0, std::string("nu\0l", 4), "txt", "nul");
  service_->plantFile(uid_, 0, std::string(300, 'n'), "txt", "too long");
  service_->plantFile(uid_, 0, "Case", "txt", "upper");
  service_->plantFile(uid_, 0, "case", "txt", "lower");
  service_->plantFile(uid_, 0, "caf\xc3\xa9", "txt", "composed");
  service_->plantFile(uid_, 0, "cafe\xcc\x81", "txt", "decomposed");
  // A link planted locally where the service has a folder: it is that
  // folder as the scans follow it (a linked folder), never renamed aside,
  // and nothing may be written through it: the file waits for the link.
  service_->putFileAt(uid_, "/link/x.txt", "into the link?");
  fs::create_directory_symlink(outside_ + "sub", root_ + "link");
  SkippedEntries skipped;
  TaskList tasks;
  ASSERT_EQ(analyse(tasks, &skipped), kQVSuccess);
  EXPECT_EQ(skipped.folderIDs.size(), 3u);
  runTasks(tasks);
  EXPECT_EQ(readFile(root_ + "ok.txt"), "fine");
  EXPECT_EQ(readFile(root_ + "a\\b.txt"), "backslash is a plain character");
  EXPECT_EQ(readFile(root_ + "Case.txt"), "upper");
  EXPECT_EQ(readFile(root_ + "case.txt"), "lower");
  EXPECT_EQ(readFile(root_ + "caf\xc3\xa9.txt"), "composed");
  EXPECT_EQ(readFile(root_ + "cafe\xcc\x81.txt"), "decomposed");
  EXPECT_TRUE(fs::is_symlink(root_ + "link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ + std::string("link(冲突") + kOpsStamp + ")")));
  EXPECT_FALSE(fs::exists(outside_ + "sub/x.txt"));
  EXPECT_EQ(todo_.size(), 1u) << "the file below the link waits for it";
  EXPECT_FALSE(fs::exists(base_ + "/escape.txt"));
  // Everything with a usable name is in sync; the rest stays on the service.
  auto svc = serviceTree();
  auto local = rootTree();
  for (const auto& [path, md5] : local) {
    if (path == "/link") continue;  // the link itself: its folder is /link/
    EXPECT_EQ(svc.count(path), 1u) << path;
  }
  // ok, a\b, Case, case and both cafés, and the linked folder; its file waits.
  EXPECT_EQ(storeTree().size(), 7u);
}

TEST_F(DownloadLocalOps, FullDiskParksAndDownloadsAfreshOnceThereIsRoom) {
  if (::mount("tmpfs", root_.c_str(), "tmpfs", 0, "size=2m") != 0) {
    GTEST_SKIP() << "no tmpfs mount here (needs CAP_SYS_ADMIN)";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{root_};
  writeFile(root_ + "filler.bin", std::string(1200 * 1024, 'f'));
  const std::string content = randomBytes(1024 * 1024, 9);
  service_->putFileAt(uid_, "/big.bin", content);
  TaskList tasks;
  ASSERT_EQ(analyse(tasks), kQVSuccess);
  EXPECT_EQ(runTasks(tasks), (std::vector<int32_t>{kQVLackOfDiskSpace}));
  ASSERT_EQ(todo_.size(), 1u);
  EXPECT_EQ(todo_[0]->getTodoTaskDescription(), "无法下载文件“big.bin”：本地磁盘空间不足");
  EXPECT_EQ(retryTodo(), (std::vector<int32_t>{kQVLackOfDiskSpace}));
  fs::remove(root_ + "filler.bin");
  EXPECT_EQ(retryTodo(), (std::vector<int32_t>{kQVTaskCancelled}));
  syncDown();
  EXPECT_EQ(MD5String(readFile(root_ + "big.bin")), MD5String(content));
  expectInSync();
}

// A new service folder at the path of a parked folder deletion takes the
// folder that is still there; the parked deletion's retry then finds a
// folder on the service at its path and gives up: the folder and what it
// holds stay.
TEST_F(DownloadLocalOps, NewFolderAtAParkedDeletionKeepsTheFolder) {
  service_->putFileAt(uid_, "/mine/stuck.txt", "stuck");
  seedAndSync();
  QVFileInfo stuck;
  ASSERT_EQ(db_->getFileInfo(service_->fileIDAt(uid_, "/mine/stuck.txt"), root_ + "mine/stuck.txt",
                             stuck),
            kQVSuccess);
  db_->changeFileToTodo(stuck.fileID, stuck.fileVersion, stuck.fileAbsPath);
  service_->removeAt(uid_, "/mine/");
  syncDown();
  ASSERT_EQ(todo_.size(), 1u);  // the deletion waits for the parked file
  ASSERT_NE(service_->createFolderAt(uid_, "/mine/"), 0);
  syncDown();
  EXPECT_EQ(retryTodo(), (std::vector<int32_t>{kQVTaskCancelled}));
  EXPECT_TRUE(todo_.empty());
  EXPECT_EQ(readFile(root_ + "mine/stuck.txt"), "stuck");
  EXPECT_EQ(storeTree(), serviceTree());
}

// The parked retry of a folder creation asks the service whether the
// folder is still there: it is created when it is, given up when not.
TEST_F(DownloadLocalOps, ParkedFolderCreationRetryChecksTheService) {
  for (bool stillThere : {true, false}) {
    SCOPED_TRACE(stillThere ? "still on the service" : "gone from the service");
    const std::string name = stillThere ? "kept" : "gone";
    ASSERT_NE(service_->createFolderAt(uid_, "/" + name + "/"), 0);
    TaskList tasks;
    ASSERT_EQ(analyse(tasks), kQVSuccess);
    ASSERT_EQ(tasks.size(), 1u);
    ASSERT_EQ(tasks[0]->taskType(), kDownAddDirTask);
    commit(tasks);
    tasks[0]->setTodoReason(kQVFileAccessErr);
    if (!stillThere) {
      ASSERT_TRUE(service_->removeAt(uid_, "/" + name + "/"));
    }
    const int32_t code = runBody(tasks[0], true);
    EXPECT_EQ(code, stillThere ? kQVSuccess : kQVTaskCancelled);
    if (code == kQVSuccess) tasks[0]->onSucceed();
    if (code == kQVTaskCancelled) tasks[0]->onCancelTodo();
    EXPECT_EQ(fs::is_directory(root_ + name), stillThere);
  }
  expectInSync();
}

// A service modification that finds the disk full is parked with its text,
// stays parked while there is no room, and is fetched afresh once there is.
TEST_F(DownloadLocalOps, FullDiskParksAModificationUntilThereIsRoom) {
  if (::mount("tmpfs", root_.c_str(), "tmpfs", 0, "size=2m") != 0) {
    GTEST_SKIP() << "no tmpfs mount here (needs CAP_SYS_ADMIN)";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{root_};
  service_->putFileAt(uid_, "/doc.bin", "first");
  syncDown();
  ASSERT_EQ(readFile(root_ + "doc.bin"), "first");
  writeFile(root_ + "filler.bin", std::string(1200 * 1024, 'f'));
  const std::string content = randomBytes(1024 * 1024, 10);
  service_->putFileAt(uid_, "/doc.bin", content);
  TaskList tasks;
  ASSERT_EQ(analyse(tasks), kQVSuccess);
  EXPECT_EQ(runTasks(tasks), (std::vector<int32_t>{kQVLackOfDiskSpace}));
  ASSERT_EQ(todo_.size(), 1u);
  EXPECT_EQ(todo_[0]->getTodoTaskDescription(), "无法下载文件“doc.bin”：本地磁盘空间不足");
  EXPECT_EQ(readFile(root_ + "doc.bin"), "first");  // untouched meanwhile
  EXPECT_EQ(retryTodo(), (std::vector<int32_t>{kQVLackOfDiskSpace}));
  fs::remove(root_ + "filler.bin");
  EXPECT_EQ(retryTodo(), (std::vector<int32_t>{kQVTaskCancelled}));
  syncDown();
  EXPECT_EQ(MD5String(readFile(root_ + "doc.bin")), MD5String(content));
  expectInSync();
}

// The store on a small file system of its own that fills up while a
// download runs: the commit of the download's records fails, so the file is
// not put in place without them. It stays in the cache, the task reports
// the store's failure, and its parked retry places it from the cache once
// the store has room again.
class DownloadWithAFullStore : public DownloadLocalOps {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vx-store-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    storeDir_ = tmpl;
    mounted_ = ::mount("tmpfs", storeDir_.c_str(), "tmpfs", 0, "size=1m,mode=0700") == 0;
    if (!mounted_) mountError_ = errno;
    DownloadLocalOps::SetUp();
  }
  void TearDown() override {
    DownloadLocalOps::TearDown();  // closes the store
    if (mounted_) ::umount2(storeDir_.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(storeDir_, ec);
  }
  void fillStore() const {
    std::ofstream filler(storeDir_ + "/filler", std::ios::binary);
    const std::string block(64 * 1024, 'f');
    for (int i = 0; i < 32 && filler; ++i) filler << block << std::flush;
  }

  bool mounted_ = false;
  int mountError_ = 0;
};

TEST_F(DownloadWithAFullStore, AFailedCommitLeavesTheDownloadInTheCache) {
  if (!mounted_) {
    GTEST_SKIP() << "cannot mount a tmpfs for the store here: " << std::strerror(mountError_);
  }
  const std::string content = randomBytes(5000, 8);
  service_->putFileAt(uid_, "/fetched.bin", content);
  TaskList tasks;
  ASSERT_EQ(analyse(tasks), kQVSuccess);
  ASSERT_EQ(tasks.size(), 1u);
  commit(tasks);
  // While the chunk is on its way, another deferred write grows the
  // store's file, then the file system fills up: the commit that comes
  // before the file is placed cannot write the file's new pages.
  movari::local::Fault hold;
  hold.command = "1200";
  hold.times = 1;
  hold.whileHeld = [&](const movari::local::RecordedRequest&) {
    db_->inDeferredTransaction([](SqlConnection& c) {
      (void)c.executeUpdate(
          "insert or replace into nd_global_setting (key, value) values ('padding', ?)",
          std::vector<SqlValue>{std::string(256 * 1024, 'p')});
    });
    fillStore();
  };
  service_->addFault(hold);

  EXPECT_EQ(runBody(tasks[0], false), kQVDBUpdateFailed);
  EXPECT_FALSE(fs::exists(root_ + "fetched.bin")) << "placed without its records";
  std::vector<std::string> cached;
  for (const auto& e : fs::directory_iterator(root_ + ".movari.cache")) {
    if (e.is_regular_file()) cached.push_back(readFile(e.path().string()));
  }
  EXPECT_EQ(cached, std::vector<std::string>{content});

  fs::remove(storeDir_ + "/filler");
  service_->clearRequests();
  tasks[0]->setTodoReason(kQVDBUpdateFailed);
  tasks[0]->onFailed();
  ASSERT_EQ(runBody(tasks[0], true), kQVSuccess);
  tasks[0]->onSucceed();
  EXPECT_EQ(countOf("1200"), 0u) << "fetched again instead of placed from the cache";
  EXPECT_EQ(readFile(root_ + "fetched.bin"), content);
  expectInSync();
}

}  // namespace
}  // namespace vx::testing
