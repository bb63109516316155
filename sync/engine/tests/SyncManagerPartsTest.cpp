// Parts of the sync manager on a real world (service, store, root folder)
// without running the check chain: exclusions, the team-space comparison,
// the resume's abort, the bandwidth limit, joining a team space and the
// start-up purge of kept files.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <fstream>

#include "foundation/base/DateExtension.h"
#include "foundation/base/FileDigest.h"
#include "foundation/base/SyncScope.h"
#include "foundation/records/ChunkStatus.h"
#include "foundation/records/TextOrder.h"
#include "platform/FileEventWatcher.h"
#include "sdk/HttpBandwidthLimit.h"
#include "sync/engine/RootMark.h"
#include "sync/engine/SyncManagerTexts.h"
#include "sync/engine/tests/EngineWorld2E.h"
#include "sync/tasks/CopyStaging.h"
#include "sync/tasks/GroupTasks.h"

namespace vx::testing {
namespace {

GroupInfo group(int64_t id, const std::string& name) {
  GroupInfo g;
  g.groupID = id;
  g.groupName = name;
  return g;
}

TEST_F(EngineE2E, PersonalExclusionsEndWithSlashSoSimilarNamesStaySynced) {
  build();
  std::vector<std::string> ex;
  manager().runOnQueue([&] { ex = manager().getExcludeDirsForTargetUserID(uid_, {}); });
  ASSERT_EQ(ex.size(), 2u);
  for (const auto& e : ex) EXPECT_EQ(e.back(), '/');
  // User folders whose names begin with the team-space or cache folder's.
  writeFile(root_ + kLocalGroupRootDir + "2/x.txt", "x");
  writeFile(root_ + ".movari.cache2/y.txt", "y");
  start();
  ASSERT_TRUE(settle());
  auto svc = serviceTree();
  EXPECT_EQ(svc.count("/" + std::string(kLocalGroupRootDir) + "2/x.txt"), 1u);
  EXPECT_EQ(svc.count("/.movari.cache2/y.txt"), 1u);
  EXPECT_EQ(svc.count("/.movari.cache/"), 0u);
}

TEST_F(EngineE2E, ExclusionWithoutSlashNeverTouchesASiblingWithALongerName) {
  build();
  db_->setExcludeDirs({root_ + "a/"}, uid_);
  std::vector<std::string> ex;
  manager().runOnQueue([&] { ex = manager().readExcludeDirs(); });
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_TRUE(isPathExcluded(root_ + "a/f.txt", ex));
  EXPECT_FALSE(isPathExcluded(root_ + "ab/f.txt", ex));
}

TEST_F(EngineE2E, TeamSpaceListsAreComparedByIdentifier) {
  build();
  TaskList tasks;
  manager().runOnQueue([&] {
    manager().compareGroupDiff({group(3, "c"), group(5, "e"), group(9, "i")},
                               {group(5, "e"), group(7, "g")}, tasks);
  });
  ASSERT_EQ(tasks.size(), 3u);
  EXPECT_EQ(tasks[0]->taskType(), kDownAddGroupTask);
  EXPECT_EQ(tasks[0]->targetUserID(), 3);
  EXPECT_EQ(tasks[1]->taskType(), kDownRemoveGroupTask);
  EXPECT_EQ(tasks[1]->targetUserID(), 7);
  EXPECT_EQ(tasks[2]->taskType(), kDownAddGroupTask);
  EXPECT_EQ(tasks[2]->targetUserID(), 9);
  TaskList renamed;
  manager().runOnQueue(
      [&] { manager().compareGroupDiff({group(5, "New")}, {group(5, "Old")}, renamed); });
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_EQ(renamed[0]->taskType(), kDownRenameGroupTask);
}

TEST_F(EngineE2E, JoinThatCannotCreateItsFolderIsParkedNotReportedAsDone) {
  build();
  // A file where the team-space root folder belongs.
  writeFile(root_ + kLocalGroupRootDir, "in the way");
  auto task = std::make_shared<DownAddGroupTask>(engine_->ctx, group(12345, "Design"));
  int32_t code = 1;
  task->processTask([&](int32_t c) { code = c; });
  EXPECT_EQ(code, kQVFileAccessErr);
  EXPECT_TRUE(task->hasParkedRetry());
  EXPECT_TRUE(engine_->sources.syncSources().count(12345) == 0);

  fs::remove(root_ + kLocalGroupRootDir);
  task->processTodoTask([&](int32_t c) { code = c; });
  EXPECT_EQ(code, kQVSuccess);
  std::string dir = root_ + kLocalGroupRootDir + "/Design/";
  EXPECT_EQ(readFile(dir + ".movari"), "12345");
  // The icon lives in the desktop's metadata, never as a file in the folder.
  EXPECT_FALSE(fs::exists(dir + "icon\r"));
  EXPECT_EQ(engine_->sources.syncSources().count(12345), 1u);
}

TEST_F(EngineE2E, ResumeAbortedByANetworkFailureLeavesEveryRowResumable) {
  build();
  // Two rows in transfer: a new upload (state 1) and a new download (2).
  writeFile(root_ + "up.txt", "up");
  QVFileInfo up;
  up.fileID = -1;
  up.fileVersion = 1;
  up.fileName = "up";
  up.fileExt = "txt";
  up.fileAbsPath = root_ + "up.txt";
  up.fileSize = 2;
  db_->executeUpdateWithSQLDicts({db_->dictionaryOfAddFile(uid_, up)});
  db_->updateFileState(up.fileID, up.fileAbsPath, 1);
  int64_t fid = service_->putFileAt(uid_, "/down.txt", "down");
  QVFileInfo down;
  down.fileID = fid;
  down.fileVersion = 1;
  down.fileName = "down";
  down.fileExt = "txt";
  down.fileAbsPath = root_ + "down.txt";
  down.fileSize = 4;
  db_->executeUpdateWithSQLDicts({db_->dictionaryOfAddFile(uid_, down)});
  db_->updateFileState(down.fileID, down.fileAbsPath, 2);
  std::vector<QVFileInfo> before;
  std::vector<int64_t> uids;
  db_->getFileInProgress(before, uids);
  ASSERT_EQ(before.size(), 2u);

  movari::local::Fault f;
  f.command = "1000";
  f.dropConnection = true;
  service_->addFault(f);
  int32_t r = 0;
  manager().runOnQueue([&] { r = manager().resumeBrokenTransfer(); });
  EXPECT_EQ(r, kQVNetworkFailure);
  std::vector<QVFileInfo> after;
  uids.clear();
  db_->getFileInProgress(after, uids);
  ASSERT_EQ(after.size(), 2u);
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].fileSyncState, before[i].fileSyncState);
  }
  bool idle = false;
  manager().runOnQueue([&] { idle = manager().taskProcessor().isSafeToAppendTasks(); });
  EXPECT_TRUE(idle);  // nothing handed over
}

TEST_F(EngineE2E, BandwidthLimitFollowsTheSettingsAndIsLiftedWhenOff) {
  build();
  UserSettingInfo s;
  s.userID = uid_;
  db_->getUserSettingInfo(s);
  s.downBandwidthType = 1;
  s.maxDownloadSpeed = 50;
  s.upBandwidthType = 0;
  db_->setUserSettingInfo(s);
  manager().runOnQueue([&] { manager().updateBandwidthSetting(); });
  EXPECT_EQ(HttpBandwidthLimit::current(), 50 * 1024);
  s.upBandwidthType = 2;
  s.maxUploadSpeed = 10;
  db_->setUserSettingInfo(s);
  manager().runOnQueue([&] { manager().updateBandwidthSetting(); });
  EXPECT_EQ(HttpBandwidthLimit::current(), 10 * 1024);
  s.downBandwidthType = 0;
  s.upBandwidthType = 0;
  db_->setUserSettingInfo(s);
  manager().runOnQueue([&] { manager().updateBandwidthSetting(); });
  EXPECT_EQ(HttpBandwidthLimit::current(), 0);
}

// The root moves with one rename(2): onto another file system it fails
// with -15 and everything stays where it was.
TEST_F(EngineE2E, RootMoveToAnotherFileSystemGivesMinus15AndMovesNothing) {
  const std::string other = base_ + "/other";
  fs::create_directories(other);
  if (::mount("tmpfs", other.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "no tmpfs mount here (needs CAP_SYS_ADMIN)";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{other};
  start();
  writeFile(root_ + "f.txt", "f");
  ASSERT_TRUE(settle());
  std::atomic<int> result{1};
  manager().moveRootDir(other + "/moved/", [&](int32_t r) { result = r; });
  ASSERT_TRUE(stepUntil([&] { return result.load() != 1; }, 5));
  EXPECT_EQ(result.load(), kQVRootDirMoveFailed);
  EXPECT_EQ(readFile(root_ + "f.txt"), "f");
  EXPECT_FALSE(fs::exists(other + "/moved"));
  EXPECT_EQ(engine_->sources.rootPath(), root_);
  ASSERT_TRUE(settle());
  expectTreesAgree();
}

TEST_F(EngineE2E, RootMoveToAnExistingFolderGivesMinus14AndMoveWorks) {
  start();
  writeFile(root_ + "f.txt", "f");
  ASSERT_TRUE(settle());
  fs::create_directories(base_ + "/taken");
  std::atomic<int> result{1};
  manager().moveRootDir(base_ + "/taken/", [&](int32_t r) { result = r; });
  ASSERT_TRUE(stepUntil([&] { return result.load() != 1; }, 5));
  EXPECT_EQ(result.load(), kQVRootDirExists);
  EXPECT_TRUE(fs::exists(root_ + "f.txt"));

  result = 1;
  // The folder's mark goes along with it: the engine starts on the moved
  // folder as the same sync folder, not as a missing one.
  const std::optional<std::string> mark = readRootMark(root_);
  ASSERT_TRUE(mark.has_value());
  std::string dst = base_ + "/moved/";
  manager().moveRootDir(dst, [&](int32_t r) { result = r; });
  ASSERT_TRUE(stepUntil([&] { return result.load() != 1; }, 5));
  EXPECT_EQ(result.load(), kQVSuccess);
  EXPECT_EQ(readFile(dst + "f.txt"), "f");
  EXPECT_EQ(readRootMark(dst), mark);
  std::vector<QVDirInfo> folders;
  std::vector<QVFileInfo> files;
  db_->getLocalDirForTargetUser(uid_, true, folders, files);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].fileAbsPath, dst + "f.txt");
  root_ = dst;
  ASSERT_TRUE(settle());
  EXPECT_EQ(engine_->sources.rootPath(), dst);
  writeFile(dst + "g.txt", "g");
  ASSERT_TRUE(settle());
  EXPECT_EQ(hub_.count("root-missing"), 0u);
  expectTreesAgree();
}

// A watcher that cannot see every folder stands in with a rescan every
// interval; the user is told so in the warning slot, and local changes
// still reach the service.
TEST_F(EngineE2E, WatcherFallbackShowsTheRescanWarningAndChangesStillArrive) {
  LocalDiffListener::WatcherFactory limited =
      [](const std::vector<std::string>& paths, const std::vector<std::string>& excluded,
         std::function<void()> onChange) -> std::shared_ptr<FileEventWatcher> {
    FileEventWatcher::Options options;
    options.maxWatches = 1;
    options.fallbackInterval = std::chrono::milliseconds(200);
    auto watcher =
        std::make_shared<FileEventWatcher>(paths, excluded, std::move(onChange), options);
    if (!watcher->start()) return nullptr;
    return watcher;
  };
  engine_ = std::make_unique<EngineAssembly>(*db_, *client_, *logger_, clock_, hub_, *pushQueue_,
                                             limited);
  engine_->sources.setCurUserID(uid_);
  engine_->sources.setRootPath(root_);
  fs::create_directories(root_ + "a/b");
  start();
  ASSERT_TRUE(settle());
  EXPECT_EQ(logger_->waringTooltip().value_or(""), kLocalWatchFallbackTooltip);
  writeFile(root_ + "a/b/deep.txt", "deep");
  ASSERT_TRUE(stepUntil([&] { return serviceTree().count("/a/b/deep.txt") > 0; }, 100));
}

// A selective-sync change and a root move asked one right after the other,
// the first still waiting for the engine to stop: both are applied, in the
// order asked. A selection asked after the move names folders of the old
// place; it is applied at the new one.
TEST_F(EngineE2E, SelectiveSyncAndRootMoveAskedTogetherAreBothAppliedInOrder) {
  writeFile(root_ + "a/x.txt", "x");
  writeFile(root_ + "b/y.txt", "y");
  writeFile(root_ + "top.txt", "t");
  start();
  ASSERT_TRUE(settle());
  struct Case {
    bool selectFirst;
    std::vector<std::string> excluded;  // the selection's folders, the last one new
  };
  for (const Case& c : {Case{true, {"a"}}, Case{false, {"a", "b"}}}) {
    const std::string folder = c.excluded.back();
    SCOPED_TRACE(c.selectFirst ? "selection, then move" : "move, then selection");
    const std::string dst = base_ + "/moved-" + folder + "/";
    std::atomic<int> moved{1};
    auto select = [&] {
      std::vector<std::string> dirs;
      for (const auto& e : c.excluded) dirs.push_back(root_ + e + "/");
      manager().setExcludeDirsAboutToApply(dirs);
      manager().errorCallback(kQVApplySelectSync);
    };
    auto move = [&] { manager().moveRootDir(dst, [&](int32_t r) { moved = r; }); };
    if (c.selectFirst) {
      select();
      move();
    } else {
      move();
      select();
    }
    ASSERT_TRUE(stepUntil([&] { return moved.load() != 1; }, 10)) << "the move was dropped";
    ASSERT_EQ(moved.load(), kQVSuccess);
    root_ = dst;
    ASSERT_TRUE(settle());
    EXPECT_EQ(engine_->sources.rootPath(), dst);
    EXPECT_EQ(readFile(dst + "top.txt"), "t");
    EXPECT_FALSE(fs::exists(dst + folder)) << "the selection was dropped";
    std::vector<std::string> excluded;
    db_->getExcludeDirs(excluded);
    std::vector<std::string> expected;
    for (const auto& e : c.excluded) expected.push_back(records::lowercased(dst + e + "/"));
    std::sort(excluded.begin(), excluded.end());
    EXPECT_EQ(excluded, expected);
  }
  // Nothing was deleted on the service.
  EXPECT_EQ(serviceTree().count("/a/x.txt"), 1u);
  EXPECT_EQ(serviceTree().count("/b/y.txt"), 1u);
}

// Files another device deleted, kept in the cache's dated folders as the
// only copy of their content: the start-up removes a folder dated 31 days
// back with everything in it (an unindexed file too) and its index rows,
// and keeps one dated 29 days back as it is.
TEST_F(EngineE2E, KeptFilesOlderThanThirtyDaysArePurgedAtStartUp) {
  auto daysBack = [&](int days) {
    return toDateString(dateFromWallTime(clock_.wallNow() - std::chrono::days(days)));
  };
  const std::string cache = root_ + ".movari.cache/";
  const std::string older = daysBack(31) + "/older(deleted 1).txt";
  const std::string recent = daysBack(29) + "/recent(deleted 2).txt";
  writeFile(cache + older, "kept 31 days ago");
  writeFile(cache + daysBack(31) + "/unindexed.txt", "kept just before a crash");
  writeFile(cache + recent, "kept 29 days ago");
  db_->addToCache(older, 16, MD5String("kept 31 days ago"), 1, 1);
  db_->addToCache(recent, 16, MD5String("kept 29 days ago"), 2, 1);

  start();
  ASSERT_TRUE(settle());
  EXPECT_FALSE(fs::exists(cache + daysBack(31)));
  EXPECT_EQ(readFile(cache + recent), "kept 29 days ago");
  int64_t cachedTime = 0;
  std::string name;
  EXPECT_NE(db_->searchInCache(16, MD5String("kept 31 days ago"), cachedTime, name), kQVSuccess);
  ASSERT_EQ(db_->searchInCache(16, MD5String("kept 29 days ago"), cachedTime, name), kQVSuccess);
  EXPECT_EQ(name, recent);
  expectTreesAgree();
}

// The staging folders in the cache folder: copy-* folders, sorted.
std::vector<std::string> stagingsIn(const std::string& cache) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(cache)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("copy-")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A copy into the root builds in a staging folder of the cache folder. A
// copy whose process is killed midway leaves its staging folder behind:
// the next start removes it, uploads nothing of it and does not count it
// among the kept deleted files; a living copy's staging folder stays.
TEST_F(EngineE2E, AStartRemovesTheStagingOfACopyKilledMidwayButNotALivingOnes) {
  const std::string cache = root_ + ".movari.cache/";
  const std::string kept =
      toDateString(dateFromWallTime(clock_.wallNow() - std::chrono::days(2))) + "/k(deleted 1).txt";
  writeFile(cache + kept, "kept");  // the one kept deleted file
  const platform::UniqueFd rootFd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(rootFd.valid());
  auto stage = [](const CopyStaging& staging) {
    if (staging.error() != 0 || ::mkdirat(staging.folder(), "item", 0700) != 0) return false;
    for (const char* name : {"item/a.txt", "item/b.txt"}) {
      const platform::UniqueFd f(
          ::openat(staging.folder(), name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      if (!f.valid() || ::write(f.get(), "part", 4) != 4) return false;
    }
    return true;
  };

  // The killed copy: a child stages part of an item, says so, and is
  // killed while it holds its staging folder.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    CopyStaging staging(rootFd.get());
    const char said = stage(staging) ? '+' : '-';
    (void)!::write(fds[1], &said, 1);
    while (true) ::pause();
  }
  ::close(fds[1]);
  char said = 0;
  const ssize_t got = ::read(fds[0], &said, 1);  // returns once the child wrote or died
  ::close(fds[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(got == 1 && said == '+') << "the child could not stage";
  ASSERT_EQ(stagingsIn(cache).size(), 1u);

  // A living copy, in this process, holds its staging folder meanwhile.
  CopyStaging living(rootFd.get());
  ASSERT_TRUE(stage(living));
  char target[PATH_MAX] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(living.folder());
  ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
  const std::string livingName = fs::path(target).filename().string();

  start();
  ASSERT_TRUE(settle());
  EXPECT_EQ(stagingsIn(cache), std::vector<std::string>{livingName});
  EXPECT_EQ(readFile(cache + livingName + "/item/a.txt"), "part");
  EXPECT_EQ(readFile(cache + kept), "kept");
  // The clean-up's count: the one kept file, no staging folder among them.
  std::ifstream log(logger_->logFilePath());
  std::vector<std::string> counted;
  for (std::string line; std::getline(log, line);) {
    if (line.find("files deleted on the service are kept") != std::string::npos) {
      counted.push_back(line);
    }
  }
  ASSERT_EQ(counted.size(), 1u);
  EXPECT_NE(counted[0].find(" 1 files deleted on the service are kept in the dated folders"),
            std::string::npos)
      << counted[0];
  for (const auto& [path, md5] : serviceTree()) {
    EXPECT_EQ(path.find("item"), std::string::npos) << path << " was uploaded";
  }
  expectTreesAgree();
}

}  // namespace
}  // namespace vx::testing
