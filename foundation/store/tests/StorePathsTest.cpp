// The path prefix rule, folder moves and renames, team-space renames, root
// moves, exclusions and sync sources.
#include "foundation/store/tests/StoreTestSupport.h"

namespace vx {
namespace {

using testing::StoreTest;
using Paths = std::vector<std::string>;

TEST_F(StoreTest, MoveRewritesOnlyTheLeadingPathInEveryState) {
  addDir(3, "/r/a/");
  addDir(4, "/r/a/x/a/", 0);        // repeats the old path's text deeper down
  addDir(5, "/r/a/p/", -5);         // parked rows follow a move too
  addFile(6, "/r/a/x/a/f.txt", 1);  // in transfer
  addFile(7, "/r/a/r/a/g", 0);
  addDir(8, "/r/ab/");                              // sibling whose name extends the old one
  addDir(9, "/r/axb/");                             // differs at a LIKE wildcard position
  addFile(10, "/r/A/up", 0);                        // differs only in case: another folder here
  addDir(11, "/r/a/other/", 0, kUser, /*user=*/8);  // another account
  EXPECT_EQ(store_->moveDir(3, 42, "/r/a/", "/r/b/a/"), kQVSuccess);
  EXPECT_EQ(dirPaths(),
            (Paths{"/r/a/other/", "/r/ab/", "/r/axb/", "/r/b/a/", "/r/b/a/p/", "/r/b/a/x/a/"}));
  EXPECT_EQ(filePaths(), (Paths{"/r/A/up", "/r/b/a/r/a/g", "/r/b/a/x/a/f.txt"}));
  QVDirInfo d;
  ASSERT_EQ(store_->getDirInfo("/r/b/a/", d), kQVSuccess);
  EXPECT_EQ(d.dirPID, 42);
  EXPECT_EQ(d.dirName, "a");
  // A refused identifier changes nothing.
  EXPECT_EQ(store_->moveDir(kQVInvalidID, 1, "/r/b/a/", "/r/c/"), kQVSuccess);
  EXPECT_EQ(count("select count(*) from nd_directories where abs_path like '/r/c/%'"), 0);
}

TEST_F(StoreTest, WildcardCharactersInAPathMatchOnlyThemselves) {
  addDir(3, "/r/a_b/");
  addFile(4, "/r/a_b/f");
  addDir(5, "/r/axb/");
  addFile(6, "/r/axb/f");
  addDir(7, "/r/50%/");
  addFile(8, "/r/50%/f");
  addFile(9, "/r/50x/f");
  addFile(10, "/r/a\\b/f");
  addFile(11, "/r/aXb/f");
  store_->moveDir(3, 1, "/r/a_b/", "/r/n/");
  store_->renameDir(7, "pct", "/r/50%/", "/r/pct/");
  EXPECT_EQ(filePaths(),
            (Paths{"/r/50x/f", "/r/aXb/f", "/r/a\\b/f", "/r/axb/f", "/r/n/f", "/r/pct/f"}));
  // Exclusion and subtree removal follow the same rule.
  store_->setExcludeDirs({"/r/a\\b/"}, kUser);
  EXPECT_EQ(filePaths(), (Paths{"/r/50x/f", "/r/aXb/f", "/r/axb/f", "/r/n/f", "/r/pct/f"}));
  store_->removeDirWithSub(0, "/r/a_b/");
  EXPECT_EQ(count("select count(*) from nd_files where abs_path = '/r/axb/f'"), 1);
  // Letters A-Z match either case in the prefix condition.
  std::vector<QVDirInfo> folders;
  std::vector<QVFileInfo> files;
  store_->getLocalDirOfSomePath("/R/AXB/", folders, files);
  EXPECT_EQ(folders.size(), 1u);
  EXPECT_EQ(files.size(), 2u);  // /r/axb/f and /r/aXb/f
}

// Folder 3 leaves /r/x/ while the service has made folder 5 there: 5's
// row, written before 3 was moved here, holds /r/x/ too, with a folder and
// files of its own below. Moving or renaming 3, or listing its rows for a
// break-down, takes 3 and what descends from it, never 5's rows nor those
// of the case twin /r/X/.
struct OtherFolderCase {
  const char* label;
  int op;  // 0: list, 1: move, 2: rename
  int32_t otherState;
};
void PrintTo(const OtherFolderCase& c, std::ostream* os) { *os << c.label; }

class StoreOtherFolder : public StoreTest, public ::testing::WithParamInterface<OtherFolderCase> {
 protected:
  void dir(int64_t id, int64_t pid, const std::string& path, int32_t state) {
    exec(
        "insert into nd_directories (directory_id, name, user_id, parent_id, status, "
        "target_user_id, abs_path) values (?, 'n', ?, ?, ?, ?, ?)",
        {id, kUser, pid, state, kUser, path});
  }
  void file(int64_t id, int64_t pid, const std::string& path, int32_t state) {
    exec(
        "insert into nd_files (file_id, name, user_id, directory_id, status, target_user_id, "
        "abs_path) values (?, 'f', ?, ?, ?, ?, ?)",
        {id, kUser, pid, state, kUser, path});
  }
  // "path id" for every row of `table`, in path order.
  Paths rows(const std::string& table, const std::string& id) {
    return texts("select abs_path || ' ' || " + id + " from " + table + " order by abs_path, " +
                 id);
  }
};

TEST_P(StoreOtherFolder, RowsOfAnotherFolderAtTheOldPathStay) {
  const OtherFolderCase& c = GetParam();
  dir(3, 1, "/r/x/", 0);
  dir(4, 3, "/r/x/s/", 0);
  file(10, 4, "/r/x/s/f", 0);
  file(11, 3, "/r/x/g", c.op == 2 ? 0 : -1);
  file(15, 99, "/r/x/stale", 0);  // parent unknown here: lies under 3, so 3's
  dir(5, 1, "/r/x/", c.otherState);
  dir(6, 5, "/r/x/c/", c.otherState);
  file(12, 6, "/r/x/c/h", c.otherState);
  file(13, 5, "/r/x/k", c.otherState);
  dir(7, 1, "/r/X/", 0);
  file(14, 7, "/r/X/f", 0);

  if (c.op == 0) {
    std::vector<QVDirInfo> folders;
    std::vector<QVFileInfo> files;
    ASSERT_EQ(store_->getLocalDirOfFolder(3, "/r/x/", folders, files), kQVSuccess);
    Paths got;
    for (const auto& d : folders) got.push_back(d.dirAbsPath + " " + std::to_string(d.dirID));
    for (const auto& f : files) got.push_back(f.fileAbsPath + " " + std::to_string(f.fileID));
    EXPECT_EQ(got, (Paths{"/r/x/ 3", "/r/x/s/ 4", "/r/x/g 11", "/r/x/s/f 10", "/r/x/stale 15"}));
    return;
  }
  if (c.op == 1) {
    ASSERT_EQ(store_->moveDir(3, 2, "/r/x/", "/r/y/"), kQVSuccess);
  } else {
    ASSERT_EQ(store_->renameDir(3, "y", "/r/x/", "/r/y/"), kQVSuccess);
  }
  EXPECT_EQ(rows("nd_directories", "directory_id"),
            (Paths{"/r/X/ 7", "/r/x/ 5", "/r/x/c/ 6", "/r/y/ 3", "/r/y/s/ 4"}));
  EXPECT_EQ(rows("nd_files", "file_id"), (Paths{"/r/X/f 14", "/r/x/c/h 12", "/r/x/k 13",
                                                "/r/y/g 11", "/r/y/s/f 10", "/r/y/stale 15"}));
}

INSTANTIATE_TEST_SUITE_P(Paths, StoreOtherFolder,
                         ::testing::Values(OtherFolderCase{"ListPending", 0, -1},
                                           OtherFolderCase{"ListSynced", 0, 0},
                                           OtherFolderCase{"MovePending", 1, -1},
                                           OtherFolderCase{"MoveSynced", 1, 0},
                                           OtherFolderCase{"RenameSynced", 2, 0}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(StoreTest, RenameRewritesOnlySynchronisedRowsBelow) {
  addDir(3, "/r/a/");
  addDir(4, "/r/a/s/", 0);
  addDir(5, "/r/a/p/", -5);
  addFile(6, "/r/a/s/a/f", 0);
  addFile(7, "/r/a/g", -1);
  store_->renameDir(3, "b", "/r/a/", "/r/b/");
  EXPECT_EQ(dirPaths(), (Paths{"/r/a/p/", "/r/b/", "/r/b/s/"}));
  EXPECT_EQ(filePaths(), (Paths{"/r/a/g", "/r/b/s/a/f"}));
  QVDirInfo d;
  ASSERT_EQ(store_->getDirInfo("/r/b/", d), kQVSuccess);
  EXPECT_EQ(d.dirName, "b");
}

TEST_F(StoreTest, TeamSpaceRenameAndRootMoveKeepDeeperRepeats) {
  const std::string team = "/r/我的团队协作区/";
  addDir(3, team + "T/", 0, 50);
  addFile(4, team + "T/sub/T/f.txt", 0, 1, 50);
  addDir(5, team + "Tx/", 0, 51);  // sibling team whose name only begins like T
  exec("insert into nd_exclude_dir values (?, ?)", {kUser, team + "T/skip/"});
  exec("insert into nd_exclude_dir values (?, ?)", {kUser, "/elsewhere/"});
  exec(
      "insert into nd_groups (user_id, user_type, local_group_name, owner_id) values (50, 2, "
      "'T', ?)",
      {kUser});
  store_->migrateGroup(50, "/r/", "U", team + "T/", team + "U/");
  EXPECT_EQ(dirPaths(), (Paths{team + "Tx/", team + "U/"}));
  EXPECT_EQ(filePaths(), Paths{team + "U/sub/T/f.txt"});
  EXPECT_EQ(store_->isGroupNameAvailable("U"), kQVAlreadyExist);
  EXPECT_EQ(store_->isGroupNameAvailable("u"), kQVSuccess);  // exact, case included
  EXPECT_EQ(store_->isGroupNameAvailable("T"), kQVSuccess);

  // The root moves; so does every stored path below it, exclusions stored in
  // lower case included. Paths outside the root stay.
  UserSettingInfo s;
  s.userID = kUser;
  s.rootDir = "/Home/Root/";
  store_->setUserSettingInfo(s);
  exec("delete from nd_directories");
  exec("delete from nd_files");
  exec("delete from nd_exclude_dir");
  addDir(6, "/Home/Root/x/Home/Root/");
  addFile(7, "/Home/Root/f");
  exec("insert into nd_exclude_dir values (?, ?)", {kUser, "/home/root/skip/"});
  exec("insert into nd_exclude_dir values (?, ?)", {kUser, "/Home/Rooted/"});
  store_->moveRootDir("/Home/Root/", "/new/");
  EXPECT_EQ(dirPaths(), Paths{"/new/x/Home/Root/"});
  EXPECT_EQ(filePaths(), Paths{"/new/f"});
  EXPECT_EQ(texts("select exclude_dir_path from nd_exclude_dir order by 1"),
            (Paths{"/Home/Rooted/", "/new/skip/"}));
  UserSettingInfo r;
  r.userID = kUser;
  store_->getUserSettingInfo(r);
  EXPECT_EQ(r.rootDir, "/new/");
}

TEST_F(StoreTest, ExclusionsPurgeTheIndexBelowThem) {
  addDir(3, "/r/a/");
  addDir(4, "/r/a/s/", -5);
  addFile(5, "/r/a/s/f", 2, 3);
  addChunk(5, 3, 50);
  addFile(6, "/r/a/g", 0, 1);
  addChunk(6, 1, 60);
  addDir(7, "/r/ab/");
  addFile(8, "/r/ab/h", 0);
  addChunk(8, 1, 80);
  addFile(9, "/r/a/o", 0, 1, kUser, /*user=*/8);
  store_->setExcludeDirs({"/r/a/"}, kUser);
  EXPECT_EQ(dirPaths(), Paths{"/r/ab/"});
  EXPECT_EQ(filePaths(), (Paths{"/r/a/o", "/r/ab/h"}));
  EXPECT_EQ(count("select count(*) from nd_files_parts"), 1);
  // Without the final "/" the sibling goes too.
  store_->setExcludeDirs({"/r/a"}, kUser);
  EXPECT_EQ(dirPaths(), Paths{});
  EXPECT_EQ(count("select count(*) from nd_files_parts"), 0);
  // An empty list empties the exclusions and purges nothing.
  addFile(10, "/r/z", 0);
  store_->setExcludeDirs({}, kUser);
  std::vector<std::string> excluded{"keep"};
  store_->getExcludeDirs(excluded);
  EXPECT_EQ(excluded, Paths{"keep"});
  EXPECT_EQ(count("select count(*) from nd_files where user_id = ?", {kUser}), 1);
  // Read back lower-cased, ordered by the stored bytes.
  store_->setExcludeDirs({"/r/b/", "/r/B/", "/r/Ab/"}, kUser);
  excluded.clear();
  store_->getExcludeDirs(excluded);
  EXPECT_EQ(excluded, (Paths{"/r/ab/", "/r/b/", "/r/b/"}));
}

TEST_F(StoreTest, SelectiveSyncListsSynchronisedRowsBeforePurging) {
  addDir(3, "/r/a/");
  addDir(4, "/r/a/s/");
  addDir(5, "/r/a/p/", -5);
  addFile(6, "/r/a/f1");
  addFile(7, "/r/a/s/f2");
  addFile(8, "/r/a/s/f3", -1);
  addDir(9, "/r/b/");
  std::vector<QVFileInfo> files(1);
  std::vector<QVDirInfo> folders;
  store_->setExcludeDirs({"/r/a/", "/r/a/s/", "/r/b/"}, kUser, files, folders);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[1].fileAbsPath, "/r/a/s/f2");  // descending, after the entry already held
  EXPECT_EQ(files[2].fileAbsPath, "/r/a/f1");
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[0].dirAbsPath, "/r/a/s/");
  EXPECT_EQ(folders[1].dirAbsPath, "/r/a/");
  EXPECT_EQ(folders[2].dirAbsPath, "/r/b/");
  EXPECT_EQ(count("select count(*) from nd_directories"), 0);
  EXPECT_EQ(count("select count(*) from nd_files"), 0);
  EXPECT_EQ(count("select count(*) from nd_exclude_dir"), 3);
}

TEST_F(StoreTest, SyncSourcesAddLoadRemoveAndVersions) {
  SyncSource team;
  team.userID = 50;
  team.userType = 2;
  team.groupName = "T";
  team.localVersion = 9;
  store_->addGroup(team, false);
  team.groupName = "changed";
  team.localVersion = 10;
  store_->addGroup(team, false);
  SyncSource self;
  self.userID = kUser;
  store_->addGroup(self, true);
  std::map<int64_t, SyncSource> groups;
  SyncSource stale;
  stale.groupName = "stale";
  groups[50] = stale;
  groups[99] = stale;
  store_->loadGroupInfo(kUser, groups);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[50].groupName, "T");
  EXPECT_EQ(groups[50].localVersion, 9);
  EXPECT_EQ(groups[50].userType, 2);
  EXPECT_EQ(groups[kUser].userID, kUser);
  std::map<int64_t, SyncSource> refused;
  store_->loadGroupInfo(8, refused);
  EXPECT_TRUE(refused.empty());

  store_->setLocalVersion(50, 77);
  int64_t version = 0;
  ASSERT_EQ(store_->getLocalVersion(50, version), kQVSuccess);
  EXPECT_EQ(version, 77);
  store_->setLocalVersion(51, 5);
  EXPECT_EQ(store_->getLocalVersion(51, version), kQVNotFound);
  EXPECT_EQ(version, 77);

  addFile(6, "/r/t/f", 0, 1, 51);
  addChunk(6, 1, 60);
  exec("update nd_files_parts set target_user_id = 51");
  addDir(7, "/r/t/", 0, 51);
  addDir(8, "/r/mine/", 0, kUser);
  store_->removeGroup(51);  // no row of its own: the index still goes
  EXPECT_EQ(dirPaths(), Paths{"/r/mine/"});
  EXPECT_EQ(count("select count(*) from nd_files_parts"), 0);
  store_->removeGroup(50);
  EXPECT_EQ(count("select count(*) from nd_groups"), 1);
}

}  // namespace
}  // namespace vx
