// The watch table on real folders with real inotify, driven by hand on the
// test's own thread. Folder modes only bind an ordinary user (root reads and
// searches every folder), so the thread acts as one while the table works.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/InotifyTree.h"
#include "platform/tests/TestFiles.h"
#include "platform/tests/UnprivilegedUser.h"

using vx::platform::detail::InotifyTree;
using vx::platform::test::TempDir;
using vx::platform::test::writeFile;
using vx::testing::ActingAsUnprivilegedUser;
using vx::testing::handToUnprivilegedUser;
namespace fs = std::filesystem;

namespace {

class InotifyTreeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GE(fd_, 0); }
  void TearDown() override { ::close(fd_); }

  // Feeds every queued event to the table as the ordinary user; how many
  // the table called a change.
  int drain(InotifyTree& tree) {
    ActingAsUnprivilegedUser user(true);
    int changes = 0;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t offset = 0; offset < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (tree.handleEvent(*event)) ++changes;
      }
    }
    return changes;
  }

  // Feeds every queued event to the table (as this process's user) and
  // gives the path each event names, as the table maps it: the watched
  // folder's path, and the entry's name when the event names one.
  // `changes` counts the events the table called a change.
  std::vector<std::string> eventPaths(InotifyTree& tree, int* changes = nullptr) {
    std::vector<std::string> paths;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t offset = 0; offset < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        std::string path = tree.watchedPath(event->wd);  // before the event may drop it
        if (event->len != 0 && !path.empty()) path += "/" + std::string(event->name);
        const bool changed = tree.handleEvent(*event);
        if (changes && changed) ++*changes;
        if (!path.empty()) paths.push_back(std::move(path));
      }
    }
    return paths;
  }

  static InotifyTree::Link linkTo(const std::string& link, const std::string& folder) {
    struct stat st {};
    EXPECT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    return {link, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  }
  static bool holds(const std::vector<std::string>& paths, const std::string& path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
  }

  TempDir dir_;
  int fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
};

TEST_F(InotifyTreeTest, FoldersBelowAFolderWhoseModeKeptThemOutAreWatchedOnceItChanges) {
  // "locked" can be read but not searched: it is watched, its subfolders are
  // not. "closed" cannot even be read: it is not watched at all.
  const std::string root = dir_.path() + "/root";
  fs::create_directories(root + "/locked/inner/deep");
  fs::create_directories(root + "/closed/sub");
  ASSERT_TRUE(handToUnprivilegedUser(dir_.path()));
  ASSERT_EQ(::chmod((root + "/locked").c_str(), 0644), 0);
  ASSERT_EQ(::chmod((root + "/closed").c_str(), 0), 0);

  InotifyTree tree(fd_, {root}, {}, 0);
  {
    ActingAsUnprivilegedUser user(true);
    tree.watchAll();
  }
  ASSERT_EQ(tree.watchCount(), 2u);  // root and locked

  // The user gives the folders their usual mode back.
  ASSERT_EQ(::chmod((root + "/locked").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((root + "/closed").c_str(), 0755), 0);
  EXPECT_GT(drain(tree), 0);
  EXPECT_EQ(tree.watchCount(), 6u);  // and inner, deep, closed, sub

  // A file written in the deepest folder is now seen.
  writeFile(root + "/locked/inner/deep/new.txt", "x");
  writeFile(root + "/closed/sub/new.txt", "x");
  EXPECT_GE(drain(tree), 2);

  // A second mode change finds nothing new to watch.
  ASSERT_EQ(::chmod((root + "/locked").c_str(), 0700), 0);
  EXPECT_GT(drain(tree), 0);
  EXPECT_EQ(tree.watchCount(), 6u);
}

// A link named to the table is followed into the folder named with it: that
// folder and its subfolders (those there and those made later) are watched,
// and what happens there is reported under the link's name, whether it was
// done through the link or through the folder's own path. A link not named
// is not followed, nor is a link that leads back into the tree walked again.
TEST_F(InotifyTreeTest, AFolderBehindANamedLinkIsWatchedUnderTheLinksName) {
  const std::string root = dir_.path() + "/root";
  const std::string target = dir_.path() + "/disk/Photos";
  fs::create_directories(root + "/real");
  fs::create_directories(target + "/2023/summer");
  fs::create_directories(dir_.path() + "/other/inner");
  fs::create_directory_symlink(target, root + "/Photos");
  fs::create_directory_symlink(dir_.path() + "/other", root + "/Unnamed");
  fs::create_directory_symlink(root, root + "/real/loop");
  InotifyTree tree(fd_, {root}, {}, 0);
  tree.watchAll();
  ASSERT_EQ(tree.watchCount(), 2u);  // root, real

  // The link that leads back to the root is named too: it adds no watch.
  ASSERT_TRUE(
      tree.followLinks({linkTo(root + "/Photos/", target), linkTo(root + "/real/loop", root)}));
  EXPECT_EQ(tree.watchCount(), 5u);  // and Photos, 2023, summer

  writeFile(root + "/Photos/2023/summer/through-link.jpg", "x");
  writeFile(target + "/2023/summer/own-path.jpg", "x");
  auto paths = eventPaths(tree);
  EXPECT_TRUE(holds(paths, root + "/Photos/2023/summer/through-link.jpg"));
  EXPECT_TRUE(holds(paths, root + "/Photos/2023/summer/own-path.jpg"));

  // A folder made later in the linked folder is watched with its content.
  fs::create_directories(target + "/2024/spring");
  paths = eventPaths(tree);
  EXPECT_EQ(tree.watchCount(), 7u);
  writeFile(target + "/2024/spring/new.jpg", "x");
  paths = eventPaths(tree);
  EXPECT_TRUE(holds(paths, root + "/Photos/2024/spring/new.jpg"));

  // The folder behind the unnamed link is not watched.
  writeFile(dir_.path() + "/other/inner/file.txt", "x");
  EXPECT_TRUE(eventPaths(tree).empty());
  // Named again with the same links: nothing changes.
  EXPECT_FALSE(tree.followLinks({linkTo(root + "/Photos", target)}));
  EXPECT_EQ(tree.watchCount(), 7u);
}

// A named link re-pointed, removed or whose folder goes stops being
// followed: its watches are dropped (a change), nothing behind it is
// reported any more, and the link is followed again only to the folder
// named with it.
enum class LinkLeft { Repointed, Removed, FolderDeleted, FolderMovedAway };

class InotifyTreeLinkLeft : public InotifyTreeTest,
                            public ::testing::WithParamInterface<LinkLeft> {};

TEST_P(InotifyTreeLinkLeft, ItsWatchesAreDroppedAndTheNamedFolderIsFollowedAgain) {
  const std::string root = dir_.path() + "/root";
  const std::string target = dir_.path() + "/disk/Photos";
  const std::string other = dir_.path() + "/other";
  fs::create_directories(root);
  fs::create_directories(target + "/sub");
  fs::create_directories(other + "/inner");
  fs::create_directory_symlink(target, root + "/Photos");
  InotifyTree tree(fd_, {root}, {}, 0);
  tree.watchAll();
  const InotifyTree::Link named = linkTo(root + "/Photos", target);
  ASSERT_TRUE(tree.followLinks({named}));
  ASSERT_EQ(tree.watchCount(), 3u);

  const std::string away = dir_.path() + "/away";
  switch (GetParam()) {
    case LinkLeft::Repointed:  // in one step, as `ln -sfn` does
      fs::create_directory_symlink(other, root + "/Photos.new");
      fs::rename(root + "/Photos.new", root + "/Photos");
      break;
    case LinkLeft::Removed:
      fs::remove(root + "/Photos");
      break;
    case LinkLeft::FolderDeleted:
      fs::remove_all(target);
      break;
    case LinkLeft::FolderMovedAway:
      fs::rename(target, away);
      break;
  }
  int changes = 0;
  (void)eventPaths(tree, &changes);
  EXPECT_GT(changes, 0);
  EXPECT_EQ(tree.watchCount(), 1u);
  // Nothing behind the link, nor in the folder it led to, is reported.
  writeFile(other + "/inner/file.txt", "x");
  if (GetParam() == LinkLeft::FolderMovedAway) writeFile(away + "/sub/file.txt", "x");
  if (GetParam() != LinkLeft::FolderDeleted && GetParam() != LinkLeft::FolderMovedAway) {
    writeFile(target + "/sub/file.txt", "x");
  }
  EXPECT_TRUE(eventPaths(tree).empty());

  if (GetParam() == LinkLeft::Repointed) {
    // Named with the folder it leads to now, that folder is followed.
    ASSERT_TRUE(tree.followLinks({linkTo(root + "/Photos", other)}));
    EXPECT_EQ(tree.watchCount(), 3u);
    writeFile(other + "/inner/later.txt", "x");
    EXPECT_TRUE(holds(eventPaths(tree), root + "/Photos/inner/later.txt"));
    // And pointed back at the folder named first, not before it is named.
    fs::remove(root + "/Photos");
    fs::create_directory_symlink(target, root + "/Photos");
    (void)eventPaths(tree);
    EXPECT_EQ(tree.watchCount(), 1u);
    ASSERT_TRUE(tree.followLinks({named}));
    EXPECT_EQ(tree.watchCount(), 3u);
  } else if (GetParam() == LinkLeft::Removed) {
    // Made again to the same folder, it is followed again at once.
    fs::create_directory_symlink(target, root + "/Photos");
    (void)eventPaths(tree);
    EXPECT_EQ(tree.watchCount(), 3u);
    writeFile(target + "/sub/back.txt", "x");
    EXPECT_TRUE(holds(eventPaths(tree), root + "/Photos/sub/back.txt"));
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, InotifyTreeLinkLeft,
                         ::testing::Values(LinkLeft::Repointed, LinkLeft::Removed,
                                           LinkLeft::FolderDeleted, LinkLeft::FolderMovedAway),
                         [](const ::testing::TestParamInfo<LinkLeft>& info) {
                           switch (info.param) {
                             case LinkLeft::Repointed:
                               return "Repointed";
                             case LinkLeft::Removed:
                               return "Removed";
                             case LinkLeft::FolderDeleted:
                               return "FolderDeleted";
                             case LinkLeft::FolderMovedAway:
                               return "FolderMovedAway";
                           }
                           return "";
                         });

}  // namespace
