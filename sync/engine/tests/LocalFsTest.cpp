// Root-confined file operations: no write, rename or removal through a link
// planted inside the root, no replacing at the target, no escape by name;
// and the conflict-name shapes with their free variants.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "sync/tasks/DownloadSupport.h"
#include "sync/tasks/LocalFs.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

class LocalFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vx-localfs-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    root_ = base_ + "/root/";
    fs::create_directories(root_);
    fs::create_directories(base_ + "/outside");
    std::ofstream(base_ + "/outside/keep.txt") << "keep";
    fs::create_directory_symlink(base_ + "/outside", root_ + "link");
    std::ofstream(root_ + "a.txt") << "A";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  std::string base_, root_;
};

TEST_F(LocalFsTest, NothingGoesThroughAPlantedLink) {
  EXPECT_NE(localfs::makeDirs(root_, root_ + "link/new/"), 0);
  EXPECT_NE(localfs::renameNoReplace(root_, root_ + "a.txt", root_ + "link/a.txt"), 0);
  EXPECT_NE(localfs::copyFileNoReplace(root_, root_ + "a.txt", root_ + "link/b.txt"), 0);
  EXPECT_NE(localfs::removeFile(root_, root_ + "link/keep.txt"), 0);
  EXPECT_EQ(localfs::removeTree(root_, root_ + "link/"), 0);  // the link itself, not its target
  EXPECT_FALSE(fs::exists(root_ + "link"));
  EXPECT_TRUE(fs::exists(base_ + "/outside/keep.txt"));
  EXPECT_FALSE(fs::exists(base_ + "/outside/new"));
  EXPECT_FALSE(fs::exists(base_ + "/outside/a.txt"));
  // Names that climb out or are not one component are refused outright.
  EXPECT_EQ(localfs::makeDirs(root_, root_ + "../escape/"), EINVAL);
  EXPECT_EQ(localfs::renameNoReplace(root_, root_ + "a.txt", base_ + "/outside/a.txt"), EINVAL);
  EXPECT_FALSE(fs::exists(base_ + "/escape"));
}

// Deep paths are opened in one look-up; a link at any level of the way
// still stops every operation, and a missing part of the way is created.
TEST_F(LocalFsTest, ALinkDeepOnTheWayStopsEveryOperation) {
  ASSERT_EQ(localfs::makeDirs(root_, root_ + "a/b/c/d/e/"), 0);
  EXPECT_TRUE(fs::is_directory(root_ + "a/b/c/d/e"));
  for (const std::string way : {"a/", "a/b/c/", "a/b/c/d/e/"}) {
    SCOPED_TRACE(way);
    const std::string moved = base_ + "/moved";
    fs::rename(root_ + way, moved);
    fs::create_directory_symlink(base_ + "/outside", root_ + way.substr(0, way.size() - 1));
    const std::string inside = root_ + way;
    localfs::ItemStat st;
    EXPECT_NE(localfs::statItem(root_, inside + "keep.txt", st), 0);
    EXPECT_NE(localfs::makeDirs(root_, inside + "new/"), 0);
    EXPECT_NE(localfs::renameNoReplace(root_, root_ + "a.txt", inside + "a.txt"), 0);
    EXPECT_NE(localfs::removeFile(root_, inside + "keep.txt"), 0);
    EXPECT_NE(localfs::chmodFile(root_, inside + "keep.txt", 0777), 0);
    EXPECT_TRUE(fs::exists(base_ + "/outside/keep.txt"));
    EXPECT_FALSE(fs::exists(base_ + "/outside/new"));
    EXPECT_FALSE(fs::exists(base_ + "/outside/a.txt"));
    fs::remove(root_ + way.substr(0, way.size() - 1));
    fs::rename(moved, root_ + way);
  }
  localfs::ItemStat st;
  ASSERT_EQ(localfs::statItem(root_, root_ + "a/b/c/d/e", st), 0);
  EXPECT_TRUE(st.exists && st.isDir);
}

TEST_F(LocalFsTest, RenameNeverReplacesAndStatDoesNotFollow) {
  std::ofstream(root_ + "b.txt") << "B";
  EXPECT_EQ(localfs::renameNoReplace(root_, root_ + "a.txt", root_ + "b.txt"), EEXIST);
  std::ifstream in(root_ + "b.txt");
  std::string b;
  in >> b;
  EXPECT_EQ(b, "B");
  localfs::ItemStat st;
  ASSERT_EQ(localfs::statItem(root_, root_ + "link", st), 0);
  EXPECT_TRUE(st.exists && st.isSymlink && !st.isDir);
  EXPECT_NE(localfs::statItem(root_, root_ + "link/keep.txt", st), 0);
  ASSERT_EQ(localfs::statItem(root_, root_ + "missing/x", st), 0);
  EXPECT_FALSE(st.exists);
  EXPECT_EQ(localfs::chmodFile(root_, root_ + "link", 0777), ELOOP);
}

TEST(ConflictNames, ShapesAndFreeVariants) {
  const std::string t = "2014-05-06 03-04-05";
  EXPECT_EQ(fileConflictName("/r/", "a", "txt", t).variant(1), "/r/a(冲突2014-05-06 03-04-05).txt");
  EXPECT_EQ(fileConflictName("/r/", "a", "txt", t).variant(2),
            "/r/a(冲突2014-05-06 03-04-05)(2).txt");
  EXPECT_EQ(fileConflictName("/r/", "notes", "", t).variant(1),
            "/r/notes(冲突2014-05-06 03-04-05)");
  EXPECT_EQ(folderConflictName("/r/a.txt", t).variant(1), "/r/a.txt(冲突2014-05-06 03-04-05)");
  EXPECT_EQ(nameConflictName("/r/report.txt", t).variant(1),
            "/r/report(冲突2014-05-06 03-04-05).txt");
  EXPECT_EQ(nameConflictName("/r/notes", t).variant(1), "/r/notes(冲突2014-05-06 03-04-05)");
  EXPECT_EQ(nameConflictName("/r/.profile", t).variant(1), "/r/(冲突2014-05-06 03-04-05).profile");
}

}  // namespace
}  // namespace vx
