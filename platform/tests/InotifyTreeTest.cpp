// The watch table on real folders with real inotify, driven by hand on the
// test's own thread. Folder modes only bind an ordinary user (root reads and
// searches every folder), so the thread acts as one while the table works.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace
