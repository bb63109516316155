// Root-confined file operations: no write, rename or removal through a link
// planted inside the root, no replacing at the target, no escape by name;
// and the conflict-name shapes with their free variants.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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
    held_ = localfs::HeldRoot::open(root_);
    ASSERT_TRUE(held_.held());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  std::string base_, root_;
  localfs::HeldRoot held_;
};

TEST_F(LocalFsTest, NothingGoesThroughAPlantedLink) {
  EXPECT_NE(localfs::makeDirs(held_, root_ + "link/new/"), 0);
  EXPECT_NE(localfs::renameNoReplace(held_, root_ + "a.txt", root_ + "link/a.txt"), 0);
  EXPECT_NE(localfs::copyFileNoReplace(held_, root_ + "a.txt", root_ + "link/b.txt"), 0);
  EXPECT_NE(localfs::removeFile(held_, root_ + "link/keep.txt"), 0);
  EXPECT_EQ(localfs::removeTree(held_, root_ + "link/"), 0);  // the link itself, not its target
  EXPECT_FALSE(fs::exists(root_ + "link"));
  EXPECT_TRUE(fs::exists(base_ + "/outside/keep.txt"));
  EXPECT_FALSE(fs::exists(base_ + "/outside/new"));
  EXPECT_FALSE(fs::exists(base_ + "/outside/a.txt"));
  // Names that climb out or are not one component are refused outright.
  EXPECT_EQ(localfs::makeDirs(held_, root_ + "../escape/"), EINVAL);
  EXPECT_EQ(localfs::renameNoReplace(held_, root_ + "a.txt", base_ + "/outside/a.txt"), EINVAL);
  EXPECT_FALSE(fs::exists(base_ + "/escape"));
}

// Deep paths are opened in one look-up; a link at any level of the way
// still stops every operation, and a missing part of the way is created.
TEST_F(LocalFsTest, ALinkDeepOnTheWayStopsEveryOperation) {
  ASSERT_EQ(localfs::makeDirs(held_, root_ + "a/b/c/d/e/"), 0);
  EXPECT_TRUE(fs::is_directory(root_ + "a/b/c/d/e"));
  for (const std::string way : {"a/", "a/b/c/", "a/b/c/d/e/"}) {
    SCOPED_TRACE(way);
    const std::string moved = base_ + "/moved";
    fs::rename(root_ + way, moved);
    fs::create_directory_symlink(base_ + "/outside", root_ + way.substr(0, way.size() - 1));
    const std::string inside = root_ + way;
    localfs::ItemStat st;
    EXPECT_NE(localfs::statItem(held_, inside + "keep.txt", st), 0);
    EXPECT_NE(localfs::makeDirs(held_, inside + "new/"), 0);
    EXPECT_NE(localfs::renameNoReplace(held_, root_ + "a.txt", inside + "a.txt"), 0);
    EXPECT_NE(localfs::removeFile(held_, inside + "keep.txt"), 0);
    EXPECT_NE(localfs::chmodFile(held_, inside + "keep.txt", 0777), 0);
    EXPECT_TRUE(fs::exists(base_ + "/outside/keep.txt"));
    EXPECT_FALSE(fs::exists(base_ + "/outside/new"));
    EXPECT_FALSE(fs::exists(base_ + "/outside/a.txt"));
    fs::remove(root_ + way.substr(0, way.size() - 1));
    fs::rename(moved, root_ + way);
  }
  localfs::ItemStat st;
  ASSERT_EQ(localfs::statItem(held_, root_ + "a/b/c/d/e", st), 0);
  EXPECT_TRUE(st.exists && st.isDir);
}

TEST_F(LocalFsTest, RenameNeverReplacesAndStatDoesNotFollow) {
  std::ofstream(root_ + "b.txt") << "B";
  EXPECT_EQ(localfs::renameNoReplace(held_, root_ + "a.txt", root_ + "b.txt"), EEXIST);
  std::ifstream in(root_ + "b.txt");
  std::string b;
  in >> b;
  EXPECT_EQ(b, "B");
  localfs::ItemStat st;
  ASSERT_EQ(localfs::statItem(held_, root_ + "link", st), 0);
  EXPECT_TRUE(st.exists && st.isSymlink && !st.isDir);
  EXPECT_NE(localfs::statItem(held_, root_ + "link/keep.txt", st), 0);
  ASSERT_EQ(localfs::statItem(held_, root_ + "missing/x", st), 0);
  EXPECT_FALSE(st.exists);
  EXPECT_EQ(localfs::chmodFile(held_, root_ + "link", 0777), ELOOP);
}

// A held item is seen wherever it is renamed to and after its name is gone;
// a same-item rename keeps the inode, replaces nothing and never follows a
// link.
TEST_F(LocalFsTest, AHeldItemIsSeenAcrossRenamesAndWrites) {
  localfs::HeldItem held;
  localfs::ItemState first, later;
  ASSERT_EQ(held.hold(held_, root_ + "a.txt"), 0);
  ASSERT_EQ(held.look(first), 0);
  std::ofstream(root_ + "b.txt") << "B";
  EXPECT_EQ(localfs::renameSameItem(held_, root_ + "a.txt", root_ + "b.txt"), EEXIST);
  EXPECT_NE(localfs::renameSameItem(held_, root_ + "a.txt", root_ + "link/a.txt"), 0);
  EXPECT_FALSE(fs::exists(base_ + "/outside/a.txt"));
  ASSERT_EQ(localfs::renameSameItem(held_, root_ + "a.txt", root_ + "c.txt"), 0);
  const int fd = ::open((root_ + "c.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "more", 4), 4);
  ASSERT_EQ(held.look(later), 0);
  EXPECT_EQ(later.identity.inode, first.identity.inode);
  EXPECT_EQ(later.size, first.size + 4);
  ASSERT_EQ(localfs::removeFile(held_, root_ + "c.txt"), 0);
  ASSERT_EQ(::write(fd, "!", 1), 1);
  ::close(fd);
  ASSERT_EQ(held.look(later), 0);
  EXPECT_EQ(later.size, first.size + 5);

  localfs::HeldItem none;
  EXPECT_EQ(none.look(later), EBADF);
  EXPECT_EQ(none.hold(held_, root_ + "missing.txt"), ENOENT);
  ASSERT_EQ(none.hold(held_, root_ + "link"), 0);  // the link itself
  ASSERT_EQ(none.look(later), 0);
  EXPECT_EQ(later.type, static_cast<uint32_t>(S_IFLNK));
}

// The cache file refuses a planted link: at its own name, at the cache
// folder and deeper on the way; the open never creates or writes a file
// through it. A replacing rename and an open of a real file still work.
TEST_F(LocalFsTest, TheCacheFileRefusesAPlantedLink) {
  fs::create_directories(root_ + ".movari.cache");
  fs::create_symlink(base_ + "/outside/keep.txt", root_ + ".movari.cache/42_1.cache");
  fs::create_directory_symlink(base_ + "/outside", root_ + "cachelink");
  const std::string paths[] = {root_ + ".movari.cache/42_1.cache", root_ + "cachelink/42_1.cache",
                               root_ + "link/deeper/42_1.cache", root_ + "link/keep.txt"};
  for (const std::string& path : paths) {
    int fd = 123;
    EXPECT_NE(localfs::openFile(held_, path, O_RDWR | O_CREAT, 0666, fd), 0) << path;
    EXPECT_EQ(fd, -1) << path;
  }
  std::ifstream in(base_ + "/outside/keep.txt");
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "keep");
  EXPECT_FALSE(fs::exists(base_ + "/outside/42_1.cache"));
  EXPECT_FALSE(fs::exists(base_ + "/outside/deeper"));

  int fd = -1;
  ASSERT_EQ(localfs::openFile(held_, root_ + ".movari.cache/7_1.cache", O_RDWR | O_CREAT, 0666, fd),
            0);
  EXPECT_EQ(::write(fd, "xy", 2), 2);
  ::close(fd);
  EXPECT_EQ(fs::file_size(root_ + ".movari.cache/7_1.cache"), 2u);
  // Renaming over a name replaces a link there as a link.
  EXPECT_EQ(localfs::renameReplacing(held_, root_ + ".movari.cache/7_1.cache",
                                     root_ + ".movari.cache/42_1.cache"),
            0);
  EXPECT_FALSE(fs::is_symlink(root_ + ".movari.cache/42_1.cache"));
  EXPECT_EQ(fs::file_size(root_ + ".movari.cache/42_1.cache"), 2u);
  EXPECT_NE(localfs::renameReplacing(held_, root_ + "a.txt", root_ + "cachelink/a.txt"), 0);
  EXPECT_FALSE(fs::exists(base_ + "/outside/a.txt"));
}

// The old version of a replaced file goes only when it is still the file
// looked at and no descriptor is open for writing on it; anything else
// keeps it.
TEST_F(LocalFsTest, AFileIsRemovedOnlyWhenNothingCanStillWriteIntoIt) {
  struct Case {
    const char* name;
    int openFlags;  // a descriptor held meanwhile; -1: none
    bool writtenAfterTheLook;
    bool otherFileAtTheName;
    int expected;
  };
  const Case cases[] = {
      {"nobody holds it", -1, false, false, 0},
      {"a reader holds it", O_RDONLY, false, false, 0},
      {"a writer holds it", O_WRONLY, false, false, ETXTBSY},
      {"a reader and writer holds it", O_RDWR, false, false, ETXTBSY},
      {"written after the look", -1, true, false, ESTALE},
      {"another file took the name", -1, false, true, EEXIST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root_ + "old.txt";
    std::ofstream(path) << "old";
    localfs::HeldItem held;
    localfs::ItemState seen;
    ASSERT_EQ(held.hold(held_, path), 0);
    ASSERT_EQ(held.look(seen), 0);
    const int fd = c.openFlags < 0 ? -1 : ::open(path.c_str(), c.openFlags | O_CLOEXEC);
    if (c.openFlags >= 0) {
      ASSERT_GE(fd, 0);
    }
    if (c.writtenAfterTheLook) std::ofstream(path, std::ios::app) << " and more";
    if (c.otherFileAtTheName) {
      std::ofstream(path + ".new") << "old";
      fs::rename(path + ".new", path);
    }
    EXPECT_EQ(localfs::removeFileUnlessOpenForWriting(held_, path, seen), c.expected);
    EXPECT_EQ(fs::exists(path), c.expected != 0);
    if (fd >= 0) ::close(fd);
    fs::remove(path);
  }
  // A link at the name is not followed: it stays, and so does its target.
  EXPECT_EQ(localfs::removeFileUnlessOpenForWriting(held_, root_ + "link", {}), ELOOP);
  EXPECT_TRUE(fs::is_symlink(root_ + "link"));
  EXPECT_TRUE(fs::exists(base_ + "/outside/keep.txt"));
}

// A look kept across restarts names the file by its file system's lasting
// id, its inode and its birth time, without the device number (which a
// reboot or a replug may change): the checks that remove or rename a file
// only while it is the item seen go by those. The file itself passes, also
// where the look kept no lasting id (a disk whose id could not be read);
// another birth time (the inode given to a new file) or another file
// system stops both.
TEST_F(LocalFsTest, AKeptLookNamesTheFileByItsFileSystemIdInodeAndBirthTime) {
  struct Case {
    const char* name;
    void (*change)(DiskIdentity&);
    bool same;
  };
  const Case cases[] = {
      {"the file itself", [](DiskIdentity&) {}, true},
      {"the file itself, its file system unknown", [](DiskIdentity& i) { i.volume = 0; }, true},
      {"another birth time", [](DiskIdentity& i) { ++i.birthTime; }, false},
      {"another file system", [](DiskIdentity& i) { ++i.volume; }, false},
  };
  for (const bool rename : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(rename ? "rename: " : "removal: ") + c.name);
      const std::string path = root_ + "kept.txt";
      const std::string to = root_ + "back.txt";
      std::ofstream(path) << "kept";
      localfs::HeldItem held;
      localfs::ItemState seen;
      ASSERT_EQ(held.hold(held_, path), 0);
      ASSERT_EQ(held.look(seen), 0);
      ASSERT_EQ(held.keptIdentity(seen), 0);
      if (seen.identity.volume == 0 || seen.identity.birthTime == 0) {
        GTEST_SKIP() << "this file system tells no file system id or no birth time";
      }
      seen.identity = keptForm(seen.identity);
      c.change(seen.identity);
      localfs::ItemState now;
      const int e = rename ? localfs::renameUnlessOpenForWriting(held_, path, to, seen, now)
                           : localfs::removeFileUnlessOpenForWriting(held_, path, seen);
      EXPECT_EQ(e, c.same ? 0 : rename ? ESTALE : EEXIST);
      EXPECT_EQ(fs::exists(path), !c.same);
      fs::remove(path);
      fs::remove(to);
    }
  }
}

// The sync folder as a pass holds it: whatever its path leads to later (a
// link pointed at another folder, or the folder swapped with another one
// in one step), every operation acts on the folder held and the other
// folder stays as it was; the path is seen to lead elsewhere.
TEST_F(LocalFsTest, AHeldRootIsWorkedOnWhereverItsPathLeads) {
  enum class Swap { LinkRepointed, FolderExchanged };
  for (const Swap swap : {Swap::LinkRepointed, Swap::FolderExchanged}) {
    SCOPED_TRACE(swap == Swap::LinkRepointed ? "link re-pointed" : "folder exchanged");
    const std::string real = base_ + "/real";
    const std::string other = base_ + "/other";
    const std::string path = base_ + "/sync";
    fs::create_directories(real + "/a");
    std::ofstream(real + "/a/f.txt") << "synced";
    fs::create_directories(other + "/a");
    std::ofstream(other + "/a/f.txt") << "not synced";
    if (swap == Swap::LinkRepointed) {
      fs::create_directory_symlink(real, path);
    } else {
      fs::rename(real, path);
    }
    const localfs::HeldRoot held = localfs::HeldRoot::open(path);
    ASSERT_TRUE(held.held());
    EXPECT_TRUE(held.stillAtPath());
    if (swap == Swap::LinkRepointed) {
      fs::create_directory_symlink(other, path + ".new");
      fs::rename(path + ".new", path);  // as `ln -sfn` does it
    } else {
      ASSERT_EQ(::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0);
    }
    EXPECT_FALSE(held.stillAtPath());
    const std::string heldNow = swap == Swap::LinkRepointed ? real : other;
    const std::string otherNow = swap == Swap::LinkRepointed ? other : path;
    const std::string p = held.path();
    EXPECT_EQ(localfs::makeDirs(held, p + "new/deep/"), 0);
    EXPECT_EQ(localfs::renameNoReplace(held, p + "a/f.txt", p + "new/f.txt"), 0);
    int fd = -1;
    ASSERT_EQ(localfs::openFile(held, p + "made.txt", O_WRONLY | O_CREAT | O_EXCL, 0644, fd), 0);
    ::close(fd);
    EXPECT_EQ(localfs::removeTree(held, p + "a/"), 0);
    localfs::ItemStat st;
    EXPECT_EQ(localfs::statItem(held, p + "new/f.txt", st), 0);
    EXPECT_TRUE(st.isRegular);
    EXPECT_TRUE(fs::exists(heldNow + "/new/deep"));
    EXPECT_TRUE(fs::exists(heldNow + "/new/f.txt"));
    EXPECT_TRUE(fs::exists(heldNow + "/made.txt"));
    EXPECT_FALSE(fs::exists(heldNow + "/a"));
    // The other folder, now at the path, is as it was.
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(otherNow)) {
      names.push_back(e.path().string().substr(otherNow.size()));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"/a", "/a/f.txt"}));
    std::ifstream in(otherNow + "/a/f.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not synced");
    fs::remove_all(real);
    fs::remove_all(other);
    fs::remove_all(path);
  }
  // A root that holds nothing does nothing.
  const localfs::HeldRoot none = localfs::HeldRoot::none(root_);
  EXPECT_FALSE(none.stillAtPath());
  EXPECT_EQ(localfs::makeDirs(none, root_ + "x/"), ENOENT);
  EXPECT_EQ(localfs::makeDirs(none, root_), ENOENT);
  EXPECT_EQ(localfs::removeFile(none, root_ + "a.txt"), ENOENT);
  EXPECT_TRUE(fs::exists(root_ + "a.txt"));
}

// A replaced file a program wrote into goes back beside its file only
// when it is still the file set aside (what it holds may have changed) and
// nothing can still write into it; anything else leaves it where it is.
TEST_F(LocalFsTest, AFileIsRenamedOnlyWhenNothingCanStillWriteIntoIt) {
  struct Case {
    const char* name;
    int openFlags;  // a descriptor held meanwhile; -1: none
    bool otherFileAtTheName;
    bool targetTaken;
    int expected;
  };
  const Case cases[] = {
      {"nobody holds it", -1, false, false, 0},
      {"a reader holds it", O_RDONLY, false, false, 0},
      {"a writer holds it", O_WRONLY, false, false, ETXTBSY},
      {"another file took the name", -1, true, false, ESTALE},
      {"the new name is taken", -1, false, true, EEXIST},
  };
  const std::string to = root_ + "back.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root_ + "old.txt";
    std::ofstream(path) << "old";
    localfs::HeldItem held;
    localfs::ItemState seen;
    ASSERT_EQ(held.hold(held_, path), 0);
    ASSERT_EQ(held.look(seen), 0);
    std::ofstream(path, std::ios::app) << " and written later";
    const int fd = c.openFlags < 0 ? -1 : ::open(path.c_str(), c.openFlags | O_CLOEXEC);
    if (c.openFlags >= 0) {
      ASSERT_GE(fd, 0);
    }
    if (c.otherFileAtTheName) {
      std::ofstream(path + ".new") << "other";
      fs::rename(path + ".new", path);
    }
    if (c.targetTaken) std::ofstream(to) << "taken";
    localfs::ItemState now;
    EXPECT_EQ(localfs::renameUnlessOpenForWriting(held_, path, to, seen, now), c.expected);
    if (c.expected == 0) {
      EXPECT_FALSE(fs::exists(path));
      EXPECT_EQ(fs::file_size(to), std::string("old and written later").size());
      localfs::ItemState moved;
      ASSERT_EQ(held.look(moved), 0);
      EXPECT_TRUE(now.sameAs(moved));
    } else {
      EXPECT_TRUE(fs::exists(path));
      EXPECT_EQ(fs::exists(to), c.targetTaken);
    }
    if (fd >= 0) ::close(fd);
    fs::remove(path);
    fs::remove(to);
  }
  // A link at the name is not followed: it stays, and so does its target.
  localfs::ItemState now;
  EXPECT_EQ(localfs::renameUnlessOpenForWriting(held_, root_ + "link", to, {}, now), ELOOP);
  EXPECT_TRUE(fs::is_symlink(root_ + "link"));
  EXPECT_FALSE(fs::exists(to));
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
