// The sync sources on a real store and a real root folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "foundation/records/TextOrder.h"
#include "sync/tasks/tests/SyncWorld.h"

namespace vx::testing {
namespace {

namespace fs = std::filesystem;

// Checks that joining, leaving, renaming and excluding a sync source keep four places in step: the
// sources in memory, the rows in the store, the calls to the listeners and the files on disk.
// start() writes the user and team rows and lets initAllData() fill the sources from them; a test
// then changes a source through sources_ and compares the places one by one. A team's path is
// built from its stored name, so the name has to be fit for a folder, and getRootDir() answers
// with an empty text when there is no path to give.
void touch(const std::string& path) { std::ofstream(path) << "x"; }

class SyncSourcesTest : public SyncWorld {
 protected:
  // A started engine's sources: the user, Design (42) and Ops (43).
  void start() {
    storeSignedInUser();
    storeTeam(42, "Design");
    storeTeam(43, "Ops");
    // Must come last, as it loads the rows written above.
    sources_->initAllData();
  }
  int64_t groupRows(int64_t id) {
    return count("select count(*) from nd_groups where user_id = ? and owner_id = ?", {id, kUser});
  }
};

TEST_F(SyncSourcesTest, StartLoadsUserRootAndSourcesAndStartsBothListeners) {
  storeSignedInUser();
  storeTeam(42, "Design");
  storeTeam(43, "Ops");
  store_->setGlobalSetting("isHttps", "1");
  exec("update nd_users set recently_files = ? where user_id = ?",
       {std::string(root_ + "b\n" + root_ + "a"), kUser});
  // Wiping the user and the root first shows that the values checked below come from the store and
  // not from the fixture.
  sources_->setCurUserID(0);
  sources_->setRootPath("");

  sources_->initAllData();

  EXPECT_EQ(sources_->curUserID(), kUser);
  EXPECT_EQ(sources_->rootPath(), root_);
  EXPECT_EQ(store_->curUserID(), kUser);
  EXPECT_EQ(store_->rootDir(), root_);
  EXPECT_EQ(client_->apiHostURL().rfind("https://", 0), 0u) << client_->apiHostURL();
  EXPECT_EQ(sources_->syncSources().size(), 3u);
  EXPECT_EQ(sources_->getRootDir(kUser), root_);
  EXPECT_EQ(sources_->getRootDir(42), root_ + "我的团队协作区/Design/");
  EXPECT_EQ(sources_->getCachePath(), root_ + ".movari.cache/");
  EXPECT_EQ(sources_->getListenPaths(), std::vector<std::string>{root_});
  // The cache folder, .movari.root and .movari.root.new lie inside the one path that is listened
  // to, so they have to be excluded by name.
  EXPECT_EQ(sources_->getExcludePaths(),
            (std::vector<std::string>{root_ + ".movari.cache/", root_ + ".movari.root",
                                      root_ + ".movari.root.new"}));
  // The personal space is never among the team spaces.
  EXPECT_EQ(sources_->getOtherTargetUserIDs(), (std::vector<int64_t>{42, 43}));
  std::vector<GroupInfo> groups;
  sources_->getLocalGroups(groups);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].groupID, 42);
  EXPECT_EQ(groups[0].groupName, "Design");
  EXPECT_EQ(groups[1].groupID, 43);
  // The order counts: the local listener starts before the server one, which gets the user's ID
  // and then the team IDs alone.
  EXPECT_EQ(listeners_.calls(),
            (std::vector<std::string>{"local " + root_ + " | " + root_ + ".movari.cache/," + root_ +
                                          ".movari.root," + root_ + ".movari.root.new",
                                      "server 7 | 42,43"}));
  std::vector<std::string> recent;
  recent_->loadRecentlyFiles(recent);
  EXPECT_EQ(recent, (std::vector<std::string>{root_ + "b", root_ + "a"}));

  sources_->stop();
  EXPECT_EQ(listeners_.calls().back(), "stop");
  EXPECT_EQ(sources_->syncSources().size(), 3u);  // stop keeps the sources
}

// The application reads the root from its own thread while the engine
// restarts: it sees the root, never the empty text of a start under way.
// The restarts begin only once the reader has looked, and go on (at least
// 30 of them) until it has looked many times while they ran, so a reader
// that a busy machine schedules late still watches them.
TEST_F(SyncSourcesTest, OtherThreadsNeverSeeTheRootEmptyDuringARestart) {
  start();
  std::atomic<bool> done{false};
  std::atomic<int> looks{0};
  std::set<std::string> seen;  // the reader's alone until it is joined
  std::thread reader([&] {
    while (!done.load()) {
      seen.insert(sources_->sharedRootPath());
      looks.fetch_add(1);
    }
  });
  // One deadline serves both loops. If the reader hardly gets to run, the loops still end and the
  // checks on before and during fail, instead of the test hanging.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (looks.load() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  const int before = looks.load();
  constexpr int kLooksDuringRestarts = 200;
  int restarts = 0;
  while (restarts < 30 || (looks.load() - before < kLooksDuringRestarts &&
                           std::chrono::steady_clock::now() < limit)) {
    sources_->initAllData();
    ++restarts;
  }
  const int during = looks.load() - before;
  // Must be set before join(), as the reader leaves its loop on nothing else; after join() seen
  // can be read without a lock.
  done = true;
  reader.join();
  EXPECT_GT(before, 0) << "the reader never ran";
  EXPECT_GE(during, kLooksDuringRestarts)
      << "the reader hardly ran during " << restarts << " restarts";
  // Equality with a set of one element means that not one look during the restarts got an empty or
  // half-built path.
  EXPECT_EQ(seen, std::set<std::string>{root_});
}

TEST_F(SyncSourcesTest, NamesThatCannotBeAFolderNeverBecomeAPath) {
  storeSignedInUser();
  // These rows go straight into the store without passing through addSyncSource(), so the names
  // have to be refused again when they are loaded or turned into paths.
  storeTeam(42, "..");
  storeTeam(43, "a/../../etc");
  sources_->initAllData();
  EXPECT_EQ(sources_->getRootDir(42), "");
  EXPECT_EQ(sources_->getRootDir(43), "");
  EXPECT_EQ(sources_->getRootDir(99), "");  // no such source

  // No root folder (nobody signed in): no path at all, never a relative one.
  sources_->setRootPath("");
  EXPECT_EQ(sources_->getCachePath(), "");
  EXPECT_TRUE(sources_->getListenPaths().empty());
  EXPECT_TRUE(sources_->getExcludePaths().empty());
  sources_->setRootPath(root_);

  for (const char* bad : {"", ".", "..", "x/y", "../up"}) {
    // A refused name leaves neither a source nor a row, so a later start cannot bring it back.
    sources_->addSyncSource(50, bad, kGroupSourceUserType);
    EXPECT_EQ(sources_->syncSources().count(50), 0u) << bad;
    EXPECT_EQ(groupRows(50), 0) << bad;
  }
  sources_->addSyncSource(44, "Good", kGroupSourceUserType);
  // The answer is success even though the name is turned down; whether a rename took effect shows
  // in getRootDir(), which still gives the Good folder.
  EXPECT_EQ(sources_->renameSyncSource(44, "../escape", 0), kQVSuccess);
  EXPECT_EQ(sources_->getRootDir(44), teamDir("Good"));
}

TEST_F(SyncSourcesTest, JoiningStoresTheSourceAndConnectsItAtOnce) {
  start();
  sources_->addSyncSource(44, "New", kGroupSourceUserType);
  EXPECT_EQ(sources_->getRootDir(44), teamDir("New"));
  EXPECT_EQ(listeners_.calls().back(), "add 44 force");
  EXPECT_EQ(count("select count(*) from nd_groups where user_id = 44 and owner_id = ? and "
                  "user_type = 2 and local_group_name = 'New'",
                  {kUser}),
            1);
  // A later start finds it in the store.
  sources_->initAllData();
  EXPECT_EQ(sources_->getRootDir(44), teamDir("New"));
}

TEST_F(SyncSourcesTest, LeavingRemovesMarkerIconRowsAndConnectionButKeepsTheFolder) {
  start();
  fs::create_directories(teamDir("Design"));
  touch(teamDir("Design") + ".movari");
  // The carriage return is part of the file name.
  touch(teamDir("Design") + "icon\r");
  touch(teamDir("Design") + "work.txt");
  addDir(501, teamDir("Design") + "sub/", 0, 42);
  addFile(601, teamDir("Design") + "work.txt", 0, 1, 42);
  addChunk(601, 1, 9);
  // addChunk() is not told a team, so the part row is assigned to 42 by hand; otherwise the count
  // of zero further down would hold without any row being removed.
  exec("update nd_files_parts set target_user_id = 42 where file_id = 601");
  // A file of the personal space, there to show that the removal is limited to the rows of 42.
  addFile(602, root_ + "mine.txt");

  EXPECT_EQ(sources_->removeSyncSource(42), kQVSuccess);
  EXPECT_FALSE(fs::exists(teamDir("Design") + ".movari"));
  EXPECT_FALSE(fs::exists(teamDir("Design") + "icon\r"));
  EXPECT_TRUE(fs::exists(teamDir("Design") + "work.txt"));
  EXPECT_EQ(sources_->syncSources().count(42), 0u);
  EXPECT_EQ(groupRows(42), 0);
  EXPECT_EQ(count("select count(*) from nd_directories where target_user_id = 42"), 0);
  EXPECT_EQ(count("select count(*) from nd_files where target_user_id = 42"), 0);
  EXPECT_EQ(count("select count(*) from nd_files_parts where target_user_id = 42"), 0);
  EXPECT_EQ(filePaths(), std::vector<std::string>{root_ + "mine.txt"});
  EXPECT_EQ(listeners_.calls().back(), "remove 42");

  // No marker file at all: everything else still happens.
  EXPECT_EQ(sources_->removeSyncSource(43), kQVSuccess);
  EXPECT_EQ(groupRows(43), 0);
  EXPECT_EQ(listeners_.calls().back(), "remove 43");
}

TEST_F(SyncSourcesTest, LeavingDoesNotDeleteThroughAPlantedLink) {
  start();
  std::string outside = dir_ + "/outside/";
  fs::create_directories(outside);
  touch(outside + ".movari");
  fs::create_directories(root_ + kLocalGroupRootDir);
  // The team folder's place is taken by a link, so Design/.movari leads to outside/.movari. The
  // removal must not follow it, yet the group row of 42 still has to go.
  fs::create_directory_symlink(outside, root_ + kLocalGroupRootDir + "/Design");
  EXPECT_EQ(sources_->removeSyncSource(42), kQVSuccess);
  EXPECT_TRUE(fs::exists(outside + ".movari"));
  EXPECT_EQ(groupRows(42), 0);
}

TEST_F(SyncSourcesTest, RenamingMovesTheStoredPathsButNotTheFolder) {
  start();
  addDir(501, teamDir("Design") + "sub/", 0, 42);
  addFile(601, teamDir("Design") + "sub/f.txt", 0, 1, 42);
  // An excluded path under the old name has to move along with the others; left behind, it would
  // name a folder the space no longer has.
  store_->setExcludeDirs({teamDir("Design") + "skip/"}, kUser);

  EXPECT_EQ(sources_->renameSyncSource(42, "Studio", 1), kQVSuccess);
  EXPECT_EQ(sources_->getRootDir(42), teamDir("Studio"));
  EXPECT_EQ(dirPaths(), std::vector<std::string>{teamDir("Studio") + "sub/"});
  EXPECT_EQ(filePaths(), std::vector<std::string>{teamDir("Studio") + "sub/f.txt"});
  std::vector<std::string> excluded;
  store_->getExcludeDirs(excluded);
  // The store gives excluded paths back in lower case, so the expected text is lowered too.
  EXPECT_EQ(excluded, std::vector<std::string>{records::lowercased(teamDir("Studio") + "skip/")});
  EXPECT_EQ(texts("select local_group_name from nd_groups where user_id = 42"),
            std::vector<std::string>{"Studio"});
  EXPECT_FALSE(fs::exists(teamDir("Studio")));
  // Renaming an unknown space changes nothing and still answers 0.
  EXPECT_EQ(sources_->renameSyncSource(99, "X", 0), kQVSuccess);
}

TEST_F(SyncSourcesTest, ExcludingKeepsTheContentAndAddsExactlyOneEntry) {
  start();
  fs::create_directories(teamDir("Design"));
  touch(teamDir("Design") + "keep.txt");
  addFile(601, teamDir("Design") + "keep.txt", 0, 1, 42);
  // An entry from before, to show that excluding a space adds to the list instead of replacing it.
  store_->setExcludeDirs({root_ + "old/"}, kUser);

  EXPECT_EQ(sources_->ignoreSyncSource(42), kQVSuccess);
  EXPECT_TRUE(fs::exists(teamDir("Design") + "keep.txt"));
  std::vector<std::string> excluded;
  store_->getExcludeDirs(excluded);
  std::vector<std::string> expected = {records::lowercased(root_ + "old/"),
                                       records::lowercased(teamDir("Design"))};
  std::sort(expected.begin(), expected.end());
  std::sort(excluded.begin(), excluded.end());  // the store's own order aside
  EXPECT_EQ(excluded, expected);
  // The row is dropped while keep.txt stays on disk: the file is no longer tracked, but not
  // deleted.
  EXPECT_EQ(filePaths(), std::vector<std::string>{});
  EXPECT_EQ(sources_->syncSources().count(42), 0u);
  EXPECT_EQ(listeners_.calls().back(), "remove 42");

  // Again (the source is gone): no second entry, no garbage path.
  EXPECT_EQ(sources_->ignoreSyncSource(42), kQVSuccess);
  excluded.clear();
  store_->getExcludeDirs(excluded);
  // getRootDir() is empty for a source that is gone, so a second call that added its answer
  // unchecked would put an empty path in the list.
  EXPECT_EQ(excluded.size(), 2u);
}

TEST_F(SyncSourcesTest, VersionsFollowTheServerVersionAndUnknownSpacesAreIgnored) {
  start();
  // The last argument decides whether the version also reaches the store: 42 gets 5 in both
  // places, while 43 has 6 in memory and still 0 in its row.
  sources_->setLocalVersion(42, 5, true);
  EXPECT_EQ(sources_->getLocalVersion(42), 5);
  EXPECT_EQ(count("select last_sync_version from nd_groups where user_id = 42"), 5);
  sources_->setLocalVersion(43, 6, false);  // memory only
  EXPECT_EQ(count("select last_sync_version from nd_groups where user_id = 43"), 0);

  // Unknown spaces: logged, nothing changes, nothing stops.
  sources_->setLocalVersion(99, 1, true);
  sources_->setServerVersion(99, 1);
  EXPECT_EQ(sources_->getLocalVersion(99), 0);

  sources_->setServerVersion(43, 9);
  sources_->updateLocalVersionToServerVersion();
  // The server version wins even when it is lower: 42 was never given one, so its 5 goes back to
  // 0, while 43 goes from 6 to 9.
  EXPECT_EQ(count("select last_sync_version from nd_groups where user_id = 42"), 0);
  EXPECT_EQ(count("select last_sync_version from nd_groups where user_id = 43"), 9);
  EXPECT_EQ(count("select last_sync_version from nd_groups where user_id = ?", {kUser}), 0);
  EXPECT_EQ(sources_->getLocalVersion(43), 9);
}

}  // namespace
}  // namespace vx::testing
