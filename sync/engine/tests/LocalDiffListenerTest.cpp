// The local listener's stamping, driven through its public calls, and (once
// the platform watcher is part of the build) through real file events.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "foundation/dispatch/Clock.h"
#include "sdk/tests/TempFolder.h"
#include "sync/engine/LocalDiffListener.h"

namespace vx::testing {
namespace {

using namespace std::chrono_literals;

TEST(LocalDiffListenerTest, ReportsEachChangeOnceAfterTheQueryThatMissedIt) {
  ManualClock clock;
  LocalDiffListener listener(clock, nullptr);

  // The record starts at creation: a reset stamp always scans once.
  int64_t stamp = 0;
  EXPECT_TRUE(listener.isModified(stamp));
  EXPECT_NE(stamp, 0);
  EXPECT_FALSE(listener.isModified(stamp));

  clock.advance(5ms);
  listener.fileEventsHappened();
  EXPECT_TRUE(listener.isModified(stamp));
  EXPECT_FALSE(listener.isModified(stamp));

  // An event in the same millisecond as the query (the clock does not
  // move) is still reported by the next query.
  int64_t before = stamp;
  listener.fileEventsHappened();
  EXPECT_TRUE(listener.isModified(stamp));
  EXPECT_GT(stamp, before);

  // Stepping the wall clock back a day hides nothing.
  clock.setWallTime(clock.wallNow() - 24h);
  listener.fileEventsHappened();
  EXPECT_TRUE(listener.isModified(stamp));

  // Two callers with stamps of their own each see the change.
  int64_t other = stamp;
  listener.fileEventsHappened();
  EXPECT_TRUE(listener.isModified(stamp));
  EXPECT_TRUE(listener.isModified(other));
}

TEST(LocalDiffListenerTest, StartsReplaceEachOtherAndTheRecordSurvivesAStop) {
  ManualClock clock;
  std::atomic<int> made{0};
  std::vector<std::string> lastPaths;
  std::vector<std::string> lastExcluded;
  std::function<void()> onChange;
  LocalDiffListener listener(
      clock, [&](const std::vector<std::string>& paths, const std::vector<std::string>& excluded,
                 std::function<void()> change) {
        ++made;
        lastPaths = paths;
        lastExcluded = excluded;
        onChange = std::move(change);
        return std::shared_ptr<FileEventWatcher>();  // none available here
      });
  listener.startListen({"/r/"}, {"/r/.movari.cache/"});
  listener.startListen({"/s/"}, {"/s/.movari.cache/"});
  listener.flush();
  EXPECT_EQ(made, 2);
  EXPECT_EQ(listener.paths(), std::vector<std::string>{"/s/"});
  EXPECT_EQ(listener.excludePaths(), std::vector<std::string>{"/s/.movari.cache/"});
  EXPECT_EQ(lastExcluded, std::vector<std::string>{"/s/.movari.cache/"});
  EXPECT_FALSE(listener.isWatching());

  int64_t stamp = 0;
  EXPECT_TRUE(listener.isModified(stamp));
  onChange();  // what the watcher calls
  listener.stopListen();
  listener.flush();
  EXPECT_TRUE(listener.isModified(stamp));
}

#ifdef VX_HAVE_FILE_EVENT_WATCHER

bool waitModified(LocalDiffListener& l, int64_t& stamp) {
  auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    if (l.isModified(stamp)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Waits until the watcher has reported all it had: more than its coalescing
// interval goes by with no new change (60 s at most, for a loaded machine).
bool waitQuiet(LocalDiffListener& l, int64_t& stamp) {
  auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(600ms);
    if (!l.isModified(stamp)) return true;
  }
  return false;
}

TEST(LocalDiffListenerTest, RealEventsBelowTheRootStampAndCacheEventsDoNot) {
  TempFolder folder;
  std::string root = folder.path() + "/root/";
  std::string cache = root + ".movari.cache/";
  std::filesystem::create_directories(cache);
  LocalDiffListener listener(Clock::system(), LocalDiffListener::inotifyWatcherFactory());
  listener.startListen({root}, {cache});
  listener.flush();
  ASSERT_TRUE(listener.isWatching());
  int64_t stamp = 0;
  ASSERT_TRUE(listener.isModified(stamp));

  std::filesystem::create_directories(root + "a/b/c/d");
  std::this_thread::sleep_for(100ms);  // let the new folders be watched
  std::ofstream(root + "a/b/c/d/deep.txt") << "x";
  ASSERT_TRUE(waitModified(listener, stamp));

  // Changes in the cache folder are not reported: once every change above
  // has been reported, a cache change gives nothing within more than the
  // watcher's coalescing interval.
  ASSERT_TRUE(waitQuiet(listener, stamp));
  std::ofstream(cache + "blob") << "x";
  std::this_thread::sleep_for(800ms);
  EXPECT_FALSE(listener.isModified(stamp));

  listener.stopListen();
  listener.flush();
  EXPECT_FALSE(listener.isWatching());
}

// The links the scans followed are watched: named before a watcher starts,
// they are handed to it, and a change behind one stamps as one anywhere
// else does. Named again without the link, its folder is no longer watched.
TEST(LocalDiffListenerTest, ChangesBehindAFollowedLinkStamp) {
  TempFolder folder;
  const std::string root = folder.path() + "/root/";
  const std::string target = folder.path() + "/disk/Photos";
  std::filesystem::create_directories(root);
  std::filesystem::create_directories(target + "/sub");
  std::filesystem::create_directory_symlink(target, root + "Photos");
  // The identity as the scan gives it.
  DiskIdentity photos;
  const int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(identityOfFd(fd, photos), 0);
  ::close(fd);
  LocalDiffListener listener(Clock::system(), LocalDiffListener::inotifyWatcherFactory());
  listener.followLinks({{root + "Photos/", photos}});
  listener.startListen({root}, {});
  listener.flush();
  int64_t stamp = 0;
  ASSERT_TRUE(waitQuiet(listener, stamp));

  std::ofstream(target + "/sub/new.jpg") << "x";
  ASSERT_TRUE(waitModified(listener, stamp));

  listener.followLinks({});
  ASSERT_TRUE(waitQuiet(listener, stamp));
  std::ofstream(target + "/sub/later.jpg") << "x";
  std::this_thread::sleep_for(800ms);
  EXPECT_FALSE(listener.isModified(stamp));
}

#endif

}  // namespace
}  // namespace vx::testing
