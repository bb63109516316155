// The watch table on real folders with real inotify, driven by hand on the
// test's own thread. Folder modes only bind an ordinary user (root reads and
// searches every folder), so under root the thread takes the file-system
// identity of uid/gid 65534 while the table works.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/InotifyTree.h"
#include "platform/tests/TestFiles.h"

using vx::platform::detail::InotifyTree;
using vx::platform::test::TempDir;
using vx::platform::test::writeFile;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kOrdinaryUser = 65534;

// Gives this thread an ordinary user's file-system identity (only when the
// test runs as root) until it goes out of scope.
class AsOrdinaryUser {
 public:
  AsOrdinaryUser() : switched_(::geteuid() == 0) {
    if (!switched_) return;
    ::setfsgid(kOrdinaryUser);
    ::setfsuid(kOrdinaryUser);
  }
  ~AsOrdinaryUser() {
    if (!switched_) return;
    ::setfsuid(0);
    ::setfsgid(0);
  }
  AsOrdinaryUser(const AsOrdinaryUser&) = delete;
  AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;

 private:
  bool switched_;
};

// Hands `path` and everything below it to the ordinary user (under root).
void handOver(const std::string& path) {
  if (::geteuid() != 0) return;
  ASSERT_EQ(::lchown(path.c_str(), kOrdinaryUser, kOrdinaryUser), 0) << path;
  for (const auto& entry : fs::recursive_directory_iterator(path)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), kOrdinaryUser, kOrdinaryUser), 0) << entry.path();
  }
}

class InotifyTreeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GE(fd_, 0); }
  void TearDown() override { ::close(fd_); }

  // Feeds every queued event to the table as the ordinary user; how many
  // the table called a change.
  int drain(InotifyTree& tree) {
    AsOrdinaryUser user;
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
  handOver(dir_.path());
  ASSERT_EQ(::chmod((root + "/locked").c_str(), 0644), 0);
  ASSERT_EQ(::chmod((root + "/closed").c_str(), 0), 0);

  InotifyTree tree(fd_, {root}, {}, 0);
  {
    AsOrdinaryUser user;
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
