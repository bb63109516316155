// A download whose target lies behind a link (a linked folder) writes
// nothing there, but takes the file it finds behind the link as synced when
// it is the service's file, opening nothing but a regular file: real files,
// a pipe and links in a temp folder.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "foundation/base/FileDigest.h"
#include "foundation/base/tests/TestSupport.h"
#include "sync/tasks/DownloadSupport.h"
#include "sync/tasks/HeldRoot.h"

namespace vx::testing {
namespace {

namespace fs = std::filesystem;

TEST(ThroughLink, OnlyTheServicesOwnFileBehindALinkIsTakenAndNothingBlocksOrIsWritten) {
  const std::string wanted = "the service's content";
  const std::string other = "some other content!!!";
  ASSERT_EQ(wanted.size(), other.size());
  vx::test::TempDir dir;
  const std::string rootPath = dir.path() + "/root/";
  const std::string outside = dir.path() + "/outside";
  fs::create_directories(rootPath);
  fs::create_directories(outside + "/sub");
  fs::create_directory_symlink(outside, rootPath + "L");
  vx::test::writeFile(outside + "/same.txt", wanted);
  vx::test::writeFile(outside + "/differs.txt", other);
  vx::test::writeFile(outside + "/longer.txt", wanted + "!");
  ASSERT_EQ(::mkfifo((outside + "/pipe.txt").c_str(), 0600), 0);
  vx::test::writeFile(dir.path() + "/file.txt", wanted);
  fs::create_symlink(dir.path() + "/file.txt", rootPath + "linked.txt");
  const localfs::HeldRoot root = localfs::HeldRoot::open(rootPath);
  ASSERT_TRUE(root.held());

  struct Case {
    const char* what;
    std::string path;
    bool taken;
  };
  const Case cases[] = {
      {"the same file in a linked folder", rootPath + "L/same.txt", true},
      {"a name that climbs", rootPath + "L/sub/../same.txt", false},
      {"an empty name on the way", rootPath + "L//same.txt", false},
      {"other content of the same size", rootPath + "L/differs.txt", false},
      {"another size", rootPath + "L/longer.txt", false},
      {"a pipe at the name (never waited on)", rootPath + "L/pipe.txt", false},
      {"nothing there", rootPath + "L/missing.txt", false},
      {"a link to the same file at the name", rootPath + "linked.txt", true},
      {"a path not below the held folder", outside + "/same.txt", false},
  };
  const auto before = fs::last_write_time(outside + "/same.txt");
  // Every open of an item behind the link is noted by the kernel.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, outside.c_str(), IN_OPEN | IN_CLOSE), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    localfs::ItemStat st;
    EXPECT_EQ(identicalThroughLink(root, c.path, static_cast<int64_t>(wanted.size()),
                                   MD5String(wanted), st),
              c.taken);
    if (c.taken) {
      EXPECT_TRUE(st.isRegular);
      EXPECT_EQ(st.size, static_cast<int64_t>(wanted.size()));
    }
  }
  // An empty MD5 (the service gave none) matches nothing.
  localfs::ItemStat st;
  EXPECT_FALSE(identicalThroughLink(root, rootPath + "L/same.txt",
                                    static_cast<int64_t>(wanted.size()), "", st));
  // The pipe was refused by its type without being opened.
  alignas(struct inotify_event) char events[8192];
  size_t pipeOpens = 0;
  for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(events + at);
      if (e->len > 0 && (e->mask & IN_OPEN) && std::string(e->name) == "pipe.txt") ++pipeOpens;
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
    }
  }
  ::close(watch);
  EXPECT_EQ(pipeOpens, 0u);
  EXPECT_EQ(fs::last_write_time(outside + "/same.txt"), before);
  EXPECT_EQ(vx::test::readFile(outside + "/same.txt"), wanted);
}

}  // namespace
}  // namespace vx::testing
