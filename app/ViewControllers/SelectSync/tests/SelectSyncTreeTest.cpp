// The check-box algorithm of the selective-sync sheet, without a window.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/ViewControllers/SelectSync/SelectSyncTree.h"
#include "foundation/base/SyncScope.h"
#include "foundation/store/LocalFolderNames.h"
#include "sync/engine/PathTransHelper.h"

namespace vx {
namespace {

using Folders = std::vector<QVDirInfo>;
using Groups = std::map<std::string, std::vector<QVDirInfo>>;
using List = std::vector<std::string>;

QVDirInfo dir(int64_t id, int64_t pid, const std::string& name) {
  QVDirInfo d;
  d.dirID = id;
  d.dirPID = pid;
  d.dirName = name;
  return d;
}

const std::string kGroupRoot = std::string("/") + kLocalGroupRootDir + "/";

// a{b, c{d, e}} and x, listed out of order, plus one team space S{s1}.
struct Fixture {
  Folders mine{dir(5, 3, "e"), dir(1, 0, "a"), dir(3, 1, "c"),
               dir(2, 1, "b"), dir(4, 3, "d"), dir(6, 0, "x")};
  Groups groups{{"S", {dir(11, 0, "s1")}}};

  SelectSyncTree build(List exclude) {
    SelectSyncTree tree(std::move(exclude));
    PathTransHelper helper;
    EXPECT_TRUE(SelectSyncTree::fulfillAbsPathAndSort(helper, mine, groups));
    tree.buildDirNodes(mine, groups);
    return tree;
  }
};

int state(const SelectSyncTree& t, const std::string& path) {
  DirNode* n = t.findNode(path);
  EXPECT_NE(n, nullptr) << path;
  return n ? n->syncState : 99;
}

TEST(SelectSyncTree, BuildsSortedTreeWithTeamSpacesLast) {
  Fixture f;
  auto t = f.build({});
  const DirNode* root = t.rootNode();
  ASSERT_EQ(root->subDirNodes.size(), 3u);
  EXPECT_EQ(root->subDirNodes[0]->dirAbsPath, "/a/");
  EXPECT_EQ(root->subDirNodes[1]->dirAbsPath, "/x/");
  EXPECT_EQ(root->subDirNodes[2]->dirAbsPath, kGroupRoot);
  EXPECT_EQ(root->subDirNodes[2]->dirName, kLocalGroupRootDir);
  EXPECT_EQ(root->subDirNodes[2]->subDirNodes[0]->dirAbsPath, kGroupRoot + "S/");
  EXPECT_EQ(state(t, kGroupRoot + "S/s1/"), AllSync);
  EXPECT_EQ(state(t, "/a/c/d/"), AllSync);
  EXPECT_EQ(root->syncState, AllSync);
  EXPECT_TRUE(root->subDirNodes[1]->isSubNodesAllSync());  // no children
}

// Ticking a folder below an excluded ancestor keeps its siblings at every
// level excluded.
TEST(SelectSyncTree, IncludingBelowAnExcludedFolderKeepsTheSiblingsOut) {
  Fixture f;
  auto t = f.build({"/a/"});
  EXPECT_EQ(t.rootNode()->syncState, PartSync);
  EXPECT_EQ(state(t, "/a/c/d/"), NoSync);
  EXPECT_TRUE(t.clickCheckBox(*t.findNode("/a/c/d/")));
  EXPECT_EQ(t.tempExcludeDirs(), (List{"/a/b/", "/a/c/e/"}));
  EXPECT_EQ(state(t, "/a/"), PartSync);
  EXPECT_EQ(state(t, "/a/b/"), NoSync);
  EXPECT_EQ(state(t, "/a/c/"), PartSync);
  EXPECT_EQ(state(t, "/a/c/d/"), AllSync);
  EXPECT_EQ(state(t, "/a/c/e/"), NoSync);
  EXPECT_EQ(t.excludeDirs(), (List{"/a/"}));  // the caller's list is untouched
}

// Entries from the store are lower-cased; they match the folders whatever
// their case, and each tree state equals a fresh look-up of the list.
TEST(SelectSyncTree, MatchesEntriesWithoutRegardToCase) {
  for (const std::string entry : {"/a/c/", "/A/C/"}) {
    Fixture f;
    auto t = f.build({entry});
    EXPECT_EQ(t.rootNode()->syncState, PartSync) << entry;
    EXPECT_EQ(state(t, "/a/"), PartSync) << entry;
    EXPECT_EQ(state(t, "/a/c/"), NoSync) << entry;
    EXPECT_EQ(state(t, "/a/c/e/"), NoSync) << entry;
    EXPECT_EQ(state(t, "/a/b/"), AllSync) << entry;
  }
}

TEST(SelectSyncTree, ExcludingKeepsTheListMinimal) {
  Fixture f;
  auto t = f.build({"/a/b/", "/a/c/d/"});
  // A PartSync folder: the entries below it give way to its own.
  EXPECT_TRUE(t.clickCheckBox(*t.findNode("/a/")));
  EXPECT_EQ(t.tempExcludeDirs(), (List{"/a/"}));
  EXPECT_EQ(state(t, "/a/c/e/"), NoSync);
  // And back: everything under it is included again.
  EXPECT_TRUE(t.clickCheckBox(*t.findNode("/a/")));
  EXPECT_TRUE(t.tempExcludeDirs().empty());
  EXPECT_EQ(t.rootNode()->syncState, AllSync);

  // Excluding every child leaves the parent PartSync.
  t.clickCheckBox(*t.findNode("/a/c/d/"));
  t.clickCheckBox(*t.findNode("/a/c/e/"));
  EXPECT_EQ(state(t, "/a/c/"), PartSync);
  EXPECT_EQ(t.tempExcludeDirs(), (List{"/a/c/d/", "/a/c/e/"}));
}

TEST(SelectSyncTree, UpdateIsOnlyOfferedWhileTheListDiffers) {
  Fixture f;
  auto t = f.build({"/x/"});
  EXPECT_TRUE(t.clickCheckBox(*t.findNode("/x/")));
  EXPECT_FALSE(t.clickCheckBox(*t.findNode("/x/")));
  EXPECT_EQ(t.tempExcludeDirs(), (List{"/x/"}));
}

TEST(SelectSyncTree, TeamSpaceRootTogglesAllSpaces) {
  Fixture f;
  f.groups["T"] = {};
  auto t = f.build({});
  t.clickCheckBox(*t.findNode(kGroupRoot + "S/"));
  EXPECT_EQ(t.tempExcludeDirs(), (List{kGroupRoot + "S/"}));
  EXPECT_EQ(state(t, kGroupRoot), PartSync);
  EXPECT_EQ(state(t, kGroupRoot + "T/"), AllSync);
  // PartSync root: one click excludes every space with one entry.
  t.clickCheckBox(*t.findNode(kGroupRoot));
  EXPECT_EQ(t.tempExcludeDirs(), (List{kGroupRoot}));
  EXPECT_EQ(state(t, kGroupRoot + "T/"), NoSync);
  EXPECT_EQ(state(t, kGroupRoot + "S/s1/"), NoSync);
  // Again: all spaces are back and the entry is gone.
  EXPECT_FALSE(t.clickCheckBox(*t.findNode(kGroupRoot)));
  EXPECT_TRUE(t.tempExcludeDirs().empty());
  EXPECT_EQ(state(t, kGroupRoot + "S/s1/"), AllSync);
  EXPECT_EQ(t.rootNode()->syncState, AllSync);
}

TEST(SelectSyncTree, SelectAllAndDeselectAll) {
  Fixture f;
  auto t = f.build({"/a/c/", "/gone/"});
  EXPECT_TRUE(t.deselectAll());
  // Every top-level folder and the team-space root; an entry that matches no
  // folder stays.
  EXPECT_EQ(t.tempExcludeDirs(), (List{"/a/", "/gone/", "/x/", kGroupRoot}));
  EXPECT_EQ(state(t, kGroupRoot + "S/s1/"), NoSync);

  EXPECT_TRUE(t.selectAll());
  EXPECT_EQ(t.tempExcludeDirs(), (List{"/gone/"}));
  EXPECT_EQ(state(t, "/a/c/e/"), AllSync);
  EXPECT_EQ(state(t, kGroupRoot), AllSync);

  // Nothing to change: no reason to enable Update.
  EXPECT_FALSE(t.selectAll());
}

// Two folders whose names differ only in letter case share one entry, since
// the engine and the store match entries without case: the click must show
// that on both rows and say so, instead of leaving "docs" ticked while it is
// in fact left out.
TEST(SelectSyncTree, CaseTwinsAreDecidedTogetherAndNamed) {
  Folders mine{dir(1, 0, "Docs"), dir(2, 0, "docs"), dir(3, 2, "inner"), dir(4, 0, "other")};
  Groups groups;
  SelectSyncTree t({});
  PathTransHelper helper;
  ASSERT_TRUE(SelectSyncTree::fulfillAbsPathAndSort(helper, mine, groups));
  t.buildDirNodes(mine, groups);

  EXPECT_TRUE(t.clickCheckBox(*t.findNode("/Docs/")));
  EXPECT_EQ(t.tempExcludeDirs(), (List{"/Docs/"}));
  EXPECT_EQ(t.caseTwinsOfLastClick(), (List{"/docs/"}));
  EXPECT_EQ(state(t, "/docs/"), NoSync);
  EXPECT_EQ(state(t, "/docs/inner/"), NoSync);
  EXPECT_EQ(state(t, "/other/"), AllSync);
  // Every row shows what the engine will do with the list.
  for (const std::string p : {"/Docs/", "/docs/", "/docs/inner/", "/other/"}) {
    const bool excluded = isPathExcluded("/root" + p, {"/root" + std::string("/docs/")});
    EXPECT_EQ(state(t, p) == NoSync, excluded) << p;
  }

  // Ticking it again brings both back.
  EXPECT_FALSE(t.clickCheckBox(*t.findNode("/Docs/")));
  EXPECT_EQ(state(t, "/docs/inner/"), AllSync);
  EXPECT_EQ(t.caseTwinsOfLastClick(), (List{"/docs/"}));

  // A click on a folder without a twin names none.
  t.clickCheckBox(*t.findNode("/other/"));
  EXPECT_TRUE(t.caseTwinsOfLastClick().empty());
}

TEST(SelectSyncTree, BrokenParentChainIsRefused) {
  Folders mine{dir(1, 0, "a"), dir(2, 99, "lost")};
  Groups groups;
  PathTransHelper helper;
  EXPECT_FALSE(SelectSyncTree::fulfillAbsPathAndSort(helper, mine, groups));
  EXPECT_NE(helper.errorMsg().find("lost"), std::string::npos);
}

}  // namespace
}  // namespace vx
