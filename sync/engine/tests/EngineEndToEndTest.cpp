// The whole engine end to end (see EngineWorld2E.h).
#include <algorithm>
#include <atomic>

#include "foundation/base/FileDigest.h"
#include "foundation/records/TextOrder.h"
#include "sync/engine/tests/EngineWorld2E.h"

namespace vx::testing {
namespace {

TEST_F(EngineE2E, LocalChangesReachTheService) {
  start();
  ASSERT_TRUE(settle());
  writeFile(root_ + "a.txt", "alpha");
  fs::create_directories(root_ + "docs/inner");
  writeFile(root_ + "docs/b.txt", "bravo");
  ASSERT_TRUE(settle());
  expectTreesAgree();
  EXPECT_EQ(serviceTree()["/docs/b.txt"], MD5String("bravo"));

  // Edit, rename, delete.
  writeFile(root_ + "a.txt", "alpha, edited");
  fs::rename(root_ + "docs/b.txt", root_ + "docs/c.txt");
  fs::remove_all(root_ + "docs/inner");
  ASSERT_TRUE(settle());
  expectTreesAgree();
  EXPECT_EQ(serviceTree()["/a.txt"], MD5String("alpha, edited"));
  EXPECT_EQ(serviceTree().count("/docs/inner/"), 0u);
}

// A folder moved and a file in it edited before the next check: that check
// sees both at once and sends the move, and the edit must follow it even
// though no file event comes after the check.
TEST_F(EngineE2E, AnEditInsideAMovedFolderFollowsTheMove) {
  start();
  ASSERT_TRUE(settle());
  fs::create_directories(root_ + "from");
  fs::create_directories(root_ + "to");
  writeFile(root_ + "from/f.txt", "first");
  writeFile(root_ + "from/g.txt", "other");
  ASSERT_TRUE(settle());
  const int64_t moved = service_->fileIDAt(uid_, "/from/f.txt");

  fs::rename(root_ + "from", root_ + "to/from");
  writeFile(root_ + "to/from/f.txt", "second, and longer");
  breathe(500ms);  // the watcher reports both before the clock moves on
  ASSERT_TRUE(settle());
  EXPECT_EQ(serviceTree()["/to/from/f.txt"], MD5String("second, and longer"));
  EXPECT_EQ(service_->fileIDAt(uid_, "/to/from/f.txt"), moved) << "moved, not copied";
  expectTreesAgree();
}

// Names that are not UTF-8 cannot live on the service: the items stay on
// disk byte for byte, nothing of them is sent, they never show among the
// recent files, and the warning names the folder and the readable part of
// the name, once.
TEST_F(EngineE2E, NameThatIsNotUtf8IsLeftAsItIsAndNotSent) {
  start();
  ASSERT_TRUE(settle());
  const std::string badFile = "report\xff\xfe.txt";
  const std::string badFolder = "photos\xc3(";
  fs::create_directories(root_ + "docs");
  writeFile(root_ + "docs/" + badFile, "bad name");
  writeFile(root_ + "good.txt", "good");
  ASSERT_TRUE(settle());
  EXPECT_EQ(logger_->waringTooltip().value_or(""),
            std::string("未同步文件夹“") + root_ + "docs/”中的“report.txt”：名称含有无效字符");

  writeFile(root_ + badFolder + "/inner.txt", "inside a bad name");
  ASSERT_TRUE(settle());
  EXPECT_EQ(logger_->waringTooltip().value_or(""),
            std::string("未同步文件夹“") + root_ + "”中的“photos(”：名称含有无效字符");
  EXPECT_EQ(serviceTree(),
            (std::map<std::string, std::string>{{"/docs/", ""}, {"/good.txt", MD5String("good")}}));
  EXPECT_EQ(readFile(root_ + "docs/" + badFile), "bad name");
  EXPECT_EQ(readFile(root_ + badFolder + "/inner.txt"), "inside a bad name");
  for (const auto& [path, md5] : local()) {
    EXPECT_EQ(path.find("\xef\xbf\xbd"), std::string::npos) << "renamed: " << path;
  }
  std::vector<std::string> recent;
  engine_->recent.loadRecentlyFiles(recent);
  for (const auto& r : recent) {
    EXPECT_EQ(r.find("report"), std::string::npos) << r;
    EXPECT_EQ(r.find("photos"), std::string::npos) << r;
  }
  EXPECT_NE(std::find(recent.begin(), recent.end(), root_ + "good.txt"), recent.end());

  // Later scans stay quiet about names already reported.
  logger_->clearTooltip(kTooltipWarning);
  writeFile(root_ + "docs/more.txt", "more");
  ASSERT_TRUE(settle());
  EXPECT_EQ(serviceTree().count("/docs/more.txt"), 1u);
  EXPECT_FALSE(logger_->waringTooltip().has_value());
}

TEST_F(EngineE2E, ServiceChangesReachTheFolderAndBothSidesMeet) {
  start();
  ASSERT_TRUE(settle());
  ASSERT_NE(service_->putFileAt(uid_, "/from-service.txt", "remote"), 0);
  ASSERT_NE(service_->createFolderAt(uid_, "/shared/"), 0);
  ASSERT_TRUE(stepUntil([&] { return fs::exists(root_ + "from-service.txt"); }));
  ASSERT_TRUE(settle());
  EXPECT_EQ(readFile(root_ + "from-service.txt"), "remote");
  expectTreesAgree();

  // Both sides changed at the same time, on different items.
  writeFile(root_ + "shared/local.txt", "from here");
  ASSERT_NE(service_->putFileAt(uid_, "/shared/remote.txt", "from there"), 0);
  ASSERT_TRUE(stepUntil([&] { return fs::exists(root_ + "shared/remote.txt"); }));
  ASSERT_TRUE(settle());
  expectTreesAgree();
}

// Another device deletes folder D; while this computer removes it (the
// folder judged, its synchronised file already in the cache folder), the
// user saves a new file into it. The file is not lost: D stays with it and
// comes back on the service (a folder made anew) holding it; the file
// nobody changed follows the deletion into the cache folder, and the
// ignorable file judged with the folder is gone.
TEST_F(EngineE2E, FileSavedIntoAFolderWhileItIsRemovedGoesBackWithIt) {
  writeFile(root_ + "D/a.txt", "a");
  writeFile(root_ + "keep.txt", "k");
  start();
  ASSERT_TRUE(settle());
  expectTreesAgree();
  ASSERT_EQ(serviceTree().count("/D/a.txt"), 1u);
  const int64_t d = service_->folderIDAt(uid_, "/D/");
  writeFile(root_ + "D/.DS_Store", "view settings");

  std::atomic<int> saved{0};
  WhileRemovingAFolder during([&](const std::string& path) {
    if (path == root_ + "D/" && saved.fetch_add(1) == 0) {
      writeFile(path + "new.txt", "saved while it was removed");
    }
  });
  ASSERT_TRUE(service_->removeAt(uid_, "/D/"));
  ASSERT_TRUE(stepUntil([&] { return saved.load() > 0; }));
  ASSERT_TRUE(settle());
  EXPECT_EQ(saved.load(), 1);
  EXPECT_EQ(serviceTree(), (std::map<std::string, std::string>{
                               {"/D/", ""},
                               {"/D/new.txt", MD5String("saved while it was removed")},
                               {"/keep.txt", MD5String("k")}}));
  expectTreesAgree();
  EXPECT_NE(service_->folderIDAt(uid_, "/D/"), d);
  std::vector<std::string> cached;
  for (const auto& e : fs::recursive_directory_iterator(root_ + ".movari.cache")) {
    if (e.is_regular_file()) cached.push_back(e.path().filename().string());
  }
  EXPECT_EQ(cached, std::vector<std::string>{"a(deleted " + MD5String("a") + ").txt"});
}

TEST_F(EngineE2E, PauseStopsAllWorkAndResumeCatchesUp) {
  start();
  ASSERT_TRUE(settle());
  std::atomic<int> paused{0};
  manager().pause([&] { ++paused; });
  ASSERT_TRUE(stepUntil([&] { return paused.load() == 1; }, 3));
  EXPECT_TRUE(manager().isPaused());
  service_->clearRequests();
  writeFile(root_ + "while-paused.txt", "p");
  for (int i = 0; i < 5; ++i) step();
  for (const auto& r : service_->requests()) EXPECT_EQ(r.path, "/sub") << r.command();
  EXPECT_EQ(serviceTree().count("/while-paused.txt"), 0u);

  std::atomic<int> resumed{0};
  manager().resume([&] { ++resumed; });
  ASSERT_TRUE(settle());
  EXPECT_EQ(resumed.load(), 1);
  expectTreesAgree();
}

TEST_F(EngineE2E, ExcludingAFolderDeletesOnlyUnchangedContentLocally) {
  writeFile(root_ + "a/keep.txt", "k");
  writeFile(root_ + "a/plain.txt", "p");
  writeFile(root_ + "ab/other.txt", "o");
  start();
  ASSERT_TRUE(settle());
  expectTreesAgree();
  // Edited after the last sync: stays.
  writeFile(root_ + "a/keep.txt", "edited meanwhile");
  manager().pause([] {});
  ASSERT_TRUE(stepUntil([&] { return manager().isPaused(); }, 3));
  step();
  // Without the trailing "/": stored and compared as "a/".
  manager().setExcludeDirsAboutToApply({root_ + "a"});
  manager().errorCallback(kQVApplySelectSync);
  step();
  EXPECT_TRUE(manager().isPaused());  // applied at once, still paused
  EXPECT_FALSE(fs::exists(root_ + "a/plain.txt"));
  EXPECT_TRUE(fs::exists(root_ + "a/keep.txt"));
  EXPECT_TRUE(fs::exists(root_ + "ab/other.txt"));
  EXPECT_EQ(serviceTree().count("/a/plain.txt"), 1u);  // nothing deleted on the service
  std::vector<std::string> excluded;
  db_->getExcludeDirs(excluded);
  EXPECT_EQ(excluded, std::vector<std::string>{records::lowercased(root_ + "a/")});
  auto rows = storeTree();
  EXPECT_EQ(rows.count("/a/plain.txt"), 0u);
  EXPECT_EQ(rows.count("/ab/other.txt"), 1u);

  manager().resume({});
  ASSERT_TRUE(settle());
  EXPECT_EQ(serviceTree().count("/ab/other.txt"), 1u);
  EXPECT_EQ(serviceTree()["/a/keep.txt"], MD5String("k"));  // excluded: not uploaded
}

TEST_F(EngineE2E, RootFolderDeletedReachesRootMissing) {
  writeFile(root_ + "kept-on-service.txt", "k");
  start();
  ASSERT_TRUE(settle());
  fs::remove_all(root_);
  ASSERT_TRUE(stepUntil([&] { return hub_.count("root-missing") == 1; }, 150));
  EXPECT_EQ(manager().errorCode(), kQVRootDirMissing);
  // Nothing was deleted on the service.
  EXPECT_EQ(serviceTree().count("/kept-on-service.txt"), 1u);
}

TEST_F(EngineE2E, NetworkFailureOnAPullShowsTheNetworkState) {
  start();
  ASSERT_TRUE(settle());
  movari::local::Fault f;
  f.command = "1";  // the space listing
  f.dropConnection = true;
  service_->addFault(f);
  manager().revertDiffCheckTime();
  ASSERT_TRUE(stepUntil([&] { return hub_.count("network-lost") >= 1; }, 20));
  service_->clearFaults();
  // The hub restarts the engine once the service answers again.
  manager().startupModules();
  ASSERT_TRUE(settle());
}

TEST_F(EngineE2E, ExpiredTokenRestartsTheApplication) {
  start();
  ASSERT_TRUE(settle());
  service_->expireAccessTokens(uid_);
  manager().revertDiffCheckTime();
  ASSERT_TRUE(stepUntil([&] { return hub_.count("restart 20009") == 1; }, 20));
}

TEST_F(EngineE2E, TokenIsRefreshedOnceAfterEightIdleHours) {
  const auto t0 = clock_.now();
  start();
  ASSERT_TRUE(settle());
  // Idle checks up to 8 h - 2 s after the engine was made: no refresh.
  clock_.advance(std::chrono::seconds(28800) - (clock_.now() - t0) - std::chrono::seconds(5));
  for (int i = 0; i < 3; ++i) step();
  EXPECT_EQ(hub_.count("refresh"), 0u);
  // Past 8 h + 1 s: exactly one refresh, however many idle checks follow.
  clock_.advance(std::chrono::seconds(3));
  for (int i = 0; i < 5; ++i) step();
  EXPECT_EQ(hub_.count("refresh"), 1u);
}

TEST_F(EngineE2E, JoinsATeamSpaceFromTheService) {
  int64_t bob = service_->addAccount("bob", "pw-bob");
  int64_t team = service_->createGroup(bob, "Design");
  ASSERT_TRUE(service_->addGroupMember(team, uid_));
  ASSERT_NE(service_->putFileAt(team, "/brief.txt", "brief"), 0);
  start();
  std::string dir = root_ + kLocalGroupRootDir + "/Design/";
  ASSERT_TRUE(stepUntil([&] { return fs::exists(dir + "brief.txt"); }));
  ASSERT_TRUE(settle());
  EXPECT_EQ(readFile(dir + ".movari"), std::to_string(team));
  // The icon lives in the desktop's metadata, never as a file in the folder.
  EXPECT_FALSE(fs::exists(dir + "icon\r"));
  EXPECT_EQ(readFile(dir + "brief.txt"), "brief");
  bool notified = false;
  for (const auto& l : hub_.lines()) notified = notified || l.starts_with("notify 加入团队协作区");
  EXPECT_TRUE(notified);
  // Nothing of the team space leaks into the personal space.
  EXPECT_EQ(serviceTree().count("/" + std::string(kLocalGroupRootDir) + "/"), 0u);
}

}  // namespace
}  // namespace vx::testing

namespace vx::testing {
namespace {

// A check that ends with a code the state machine neither stops nor
// restarts on is followed by further checks (with a back-off), so the
// engine never halts in silence.
// A check that fails shows the failure's text in the error slot.
TEST_F(EngineE2E, AFailedCheckShowsItsErrorInTheTooltip) {
  start();
  ASSERT_TRUE(settle());
  movari::local::Fault f;
  f.command = "1";
  f.headers = {{"e", "-120"}};
  service_->addFault(f);
  ASSERT_NE(service_->putFileAt(uid_, "/later.txt", "later"), 0);
  const std::string expected = MovariAPIClient::getErrorDescription(kQVDataMismatch);
  ASSERT_FALSE(expected.empty());
  ASSERT_TRUE(stepUntil([&] { return logger_->errorTooltip().value_or("") == expected; }, 60));
  service_->clearFaults();
  ASSERT_TRUE(stepUntil([&] { return fs::exists(root_ + "later.txt"); }, 120));
}

TEST_F(EngineE2E, AFailedPullDoesNotHaltTheEngine) {
  start();
  ASSERT_TRUE(settle());
  movari::local::Fault f;
  f.command = "1";
  f.headers = {{"e", "-120"}};
  f.times = 2;
  service_->addFault(f);
  ASSERT_NE(service_->putFileAt(uid_, "/later.txt", "later"), 0);
  ASSERT_TRUE(stepUntil([&] { return fs::exists(root_ + "later.txt"); }, 120));
  ASSERT_TRUE(settle());
  expectTreesAgree();
}

// A link at the cache folder's name is refused: the download waits parked
// (no new round each second, nothing written through the link) and goes on
// once the link is gone.
TEST_F(EngineE2E, ALinkAtTheCacheNameParksTheDownloadUntilItIsGone) {
  start();
  ASSERT_TRUE(settle());
  const std::string cache = root_ + ".movari.cache";
  std::error_code ec;
  fs::remove_all(cache, ec);
  fs::create_directory_symlink(base_ + "/outside", cache);
  const auto outsideBefore = localTree(base_ + "/outside", "");
  ASSERT_NE(service_->putFileAt(uid_, "/fetched.txt", "from the other device"), 0);
  ASSERT_TRUE(stepUntil([&] {
    for (const auto& r : service_->requests())
      if (r.command() == "1000" && r.status == 200) return true;
    return false;
  }));
  for (int i = 0; i < 3; ++i) step();

  // Thirty seconds of the engine's time with the link in place.
  const auto seen = roundsAndPullsOver(30);
  EXPECT_LE(seen.rounds, 2u) << "a new round about every second";
  EXPECT_LE(seen.pulls, 2u);
  EXPECT_TRUE(fs::is_symlink(cache));
  EXPECT_FALSE(fs::exists(root_ + "fetched.txt"));
  EXPECT_EQ(localTree(base_ + "/outside", ""), outsideBefore);

  // The link gone, the file arrives through a real cache folder.
  fs::remove(cache);
  ASSERT_TRUE(stepUntil([&] { return fs::exists(root_ + "fetched.txt"); }, 90));
  ASSERT_TRUE(settle());
  EXPECT_EQ(readFile(root_ + "fetched.txt"), "from the other device");
  EXPECT_TRUE(fs::is_directory(cache) && !fs::is_symlink(cache));
  EXPECT_EQ(localTree(base_ + "/outside", ""), outsideBefore);
  expectTreesAgree();
}

}  // namespace
}  // namespace vx::testing
