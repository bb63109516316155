// The folder watcher on real folders under a temp folder with real inotify.
// Waits are bounded by a condition variable with a generous time-out; the
// few "nothing happens" checks wait a quiet period and are then followed by a
// change that must be seen, which proves the watcher was alive meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/FileEventWatcher.h"
#include "platform/tests/TestFiles.h"

using namespace std::chrono_literals;
using vx::FileEventWatcher;
using vx::platform::test::TempDir;
using vx::platform::test::writeFile;
namespace fs = std::filesystem;

namespace {

constexpr auto kGenerous = 20s;
constexpr auto kQuiet = 400ms;

// Counts callbacks and lets the test wait for them.
class Changes {
 public:
  std::function<void()> callback() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++count_;
      times_.push_back(std::chrono::steady_clock::now());
      changed_.notify_all();
    };
  }
  // True once at least `n` callbacks ran, false after the time-out.
  bool waitFor(int n, std::chrono::milliseconds timeout = kGenerous) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return count_ >= n; });
  }
  // True when no callback beyond `n` ran during the quiet period.
  bool staysAt(int n, std::chrono::milliseconds quiet = kQuiet) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, quiet, [&] { return count_ > n; });
  }
  // Waits until a quiet period passes without a callback (the end of a
  // burst of changes, which may take more than one callback).
  void settle(std::chrono::milliseconds quiet = kQuiet) {
    auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (!staysAt(count(), quiet) && std::chrono::steady_clock::now() < deadline) {
    }
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  std::vector<std::chrono::steady_clock::time_point> times() {
    std::lock_guard lock(mutex_);
    return times_;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    count_ = 0;
    times_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

// For state the watcher publishes without a callback (its watch count):
// checks the condition until it holds or the generous time-out passes.
template <typename Pred>
bool eventually(Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + kGenerous;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

FileEventWatcher::Options quick() {
  FileEventWatcher::Options options;
  options.coalesce = 30ms;
  return options;
}

void touch(const std::string& path) {
  timespec times[2] = {{1000000, 0}, {1000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class FileEventWatcherTest : public ::testing::Test {
 protected:
  std::string root() const { return dir_.path() + "/root"; }
  std::string outside() const { return dir_.path() + "/outside"; }
  void SetUp() override {
    fs::create_directories(root());
    fs::create_directories(outside());
  }

  // A change was just made: waits for its callback and, given `watches`,
  // until the watcher holds that many watches; then lets the burst end and
  // counts afresh from zero.
  ::testing::AssertionResult reported() { return reported(nullptr, 0); }
  ::testing::AssertionResult reported(const FileEventWatcher& watcher, size_t watches) {
    return reported(&watcher, watches);
  }

  TempDir dir_;
  Changes changes_;

 private:
  ::testing::AssertionResult reported(const FileEventWatcher* watcher, size_t watches) {
    if (!changes_.waitFor(1)) return ::testing::AssertionFailure() << "no change reported";
    if (watcher && !eventually([&] { return watcher->watchCount() == watches; })) {
      return ::testing::AssertionFailure()
             << watcher->watchCount() << " watches, expected " << watches;
    }
    changes_.settle();
    changes_.reset();
    return ::testing::AssertionSuccess();
  }
};

TEST_F(FileEventWatcherTest, WatchesEveryFolderAlreadyThereAtStart) {
  // Leaves, deep chains, and a folder whose one subfolder hides among many
  // files: every folder gets a watch, whatever the walk skips reading.
  for (const char* folder : {"a/b/c/d/e", "a/b/x", "a/y", "f", "g/h/i"}) {
    fs::create_directories(root() + "/" + folder);
  }
  for (int i = 0; i < 300; ++i) writeFile(root() + "/f/file" + std::to_string(i), "x");
  fs::create_directories(root() + "/f/zz-last/inner");
  FileEventWatcher watcher({root()}, {}, changes_.callback(), quick());
  ASSERT_TRUE(watcher.start());
  EXPECT_EQ(watcher.watchCount(), 14u);

  for (const char* file : {"a/b/c/d/e/1", "f/zz-last/inner/2", "g/h/i/3", "a/y/4"}) {
    changes_.reset();
    writeFile(root() + "/" + file, "x");
    ASSERT_TRUE(changes_.waitFor(1)) << file;
    changes_.settle();
  }
}

TEST_F(FileEventWatcherTest, SeesAFileFourFoldersDeepInAFolderMadeAfterStart) {
  FileEventWatcher watcher({root()}, {}, changes_.callback(), quick());
  ASSERT_TRUE(watcher.start());
  EXPECT_EQ(watcher.watchCount(), 1u);

  fs::create_directories(root() + "/a/b/c/d");
  ASSERT_TRUE(reported(watcher, 5));

  writeFile(root() + "/a/b/c/d/file.txt", "x");
  EXPECT_TRUE(changes_.waitFor(1));
}

TEST_F(FileEventWatcherTest, FoldersMovedInOrWithinTheTreeAreWatchedWithTheirContent) {
  fs::create_directories(outside() + "/x/y/z");
  writeFile(outside() + "/x/y/z/old.txt", "old");
  writeFile(outside() + "/loose.txt", "loose");
  fs::create_directories(root() + "/left");
  fs::create_directories(root() + "/right");
  FileEventWatcher watcher({root()}, {}, changes_.callback(), quick());
  ASSERT_TRUE(watcher.start());
  ASSERT_EQ(watcher.watchCount(), 3u);

  // A file renamed in.
  fs::rename(outside() + "/loose.txt", root() + "/loose.txt");
  ASSERT_TRUE(reported());

  // A folder tree renamed in: its folders are watched, a change deep inside
  // is seen.
  fs::rename(outside() + "/x", root() + "/left/x");
  ASSERT_TRUE(reported(watcher, 6));
  writeFile(root() + "/left/x/y/z/new.txt", "new");
  ASSERT_TRUE(reported());

  // Moved within the tree: still watched at its new place.
  fs::rename(root() + "/left/x", root() + "/right/x");
  ASSERT_TRUE(reported(watcher, 6));
  writeFile(root() + "/right/x/y/z/newer.txt", "newer");
  EXPECT_TRUE(changes_.waitFor(1));

  // Moved out: forgotten, and changes there are not reported.
  changes_.reset();
  fs::rename(root() + "/right/x", outside() + "/x");
  ASSERT_TRUE(reported(watcher, 3));
  writeFile(outside() + "/x/y/z/after.txt", "after");
  EXPECT_TRUE(changes_.staysAt(0));
}

TEST_F(FileEventWatcherTest, APlainTouchIsAChange) {
  fs::create_directories(root() + "/sub");
  writeFile(root() + "/sub/file.txt", "same content");
  FileEventWatcher watcher({root()}, {}, changes_.callback(), quick());
  ASSERT_TRUE(watcher.start());

  touch(root() + "/sub/file.txt");
  ASSERT_TRUE(reported());
  touch(root() + "/sub");  // the folder's own times
  EXPECT_TRUE(changes_.waitFor(1));
}

TEST_F(FileEventWatcherTest, ARootMovedAwayOrDeletedIsAChangeAndIsWatchedAgainWhenBack) {
  fs::create_directories(root() + "/sub");
  FileEventWatcher watcher({root()}, {}, changes_.callback(), quick());
  ASSERT_TRUE(watcher.start());
  ASSERT_EQ(watcher.watchCount(), 2u);
  const std::string away = dir_.path() + "/away";

  // Moved away: reported, and its watches do not follow it.
  fs::rename(root(), away);
  ASSERT_TRUE(reported(watcher, 0));
  writeFile(away + "/sub/unseen.txt", "x");
  EXPECT_TRUE(changes_.staysAt(0));

  // Moved back: reported and watched again.
  fs::rename(away, root());
  ASSERT_TRUE(reported(watcher, 2));
  writeFile(root() + "/sub/seen.txt", "x");
  ASSERT_TRUE(reported());

  // Deleted: reported; made again: watched again.
  fs::remove_all(root());
  ASSERT_TRUE(reported(watcher, 0));
  fs::create_directories(root() + "/again");
  ASSERT_TRUE(changes_.waitFor(1));
  ASSERT_TRUE(eventually([&] { return watcher.watchCount() == 2; }));
}

TEST_F(FileEventWatcherTest, AWatchedPathMadeAfterStartIsWatchedOnceItAppears) {
  const std::string later = dir_.path() + "/later";
  std::vector<std::string> messages;
  auto options = quick();
  options.log = [&](const std::string& m) { messages.push_back(m); };
  FileEventWatcher watcher({later}, {}, changes_.callback(), options);
  ASSERT_TRUE(watcher.start());
  EXPECT_EQ(watcher.watchCount(), 0u);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find(later), std::string::npos);

  fs::create_directories(later);
  ASSERT_TRUE(reported(watcher, 1));
  writeFile(later + "/file.txt", "x");
  EXPECT_TRUE(changes_.waitFor(1));
}

TEST_F(FileEventWatcherTest, ChangesInTheExcludedFolderAreNotReported) {
  const std::string cache = root() + "/.cache";
  fs::create_directories(cache + "/old/deeper");
  writeFile(cache + "/old/part", "x");
  fs::create_directories(root() + "/docs");
  // Passed with a trailing slash, the way the sync sources build it.
  FileEventWatcher watcher({root()}, {cache + "/"}, changes_.callback(), quick());
  ASSERT_TRUE(watcher.start());
  EXPECT_EQ(watcher.watchCount(), 2u);  // root and docs

  writeFile(cache + "/new-part", "y");
  writeFile(cache + "/old/part", "z");
  fs::create_directories(cache + "/fresh/one");
  writeFile(cache + "/fresh/one/part", "w");
  fs::rename(cache + "/old/part", cache + "/old/deeper/part");
  touch(cache);
  ::chmod(cache.c_str(), 0700);
  EXPECT_TRUE(changes_.staysAt(0));
  EXPECT_EQ(watcher.watchCount(), 2u);

  writeFile(root() + "/docs/seen.txt", "x");
  EXPECT_TRUE(changes_.waitFor(1));
}

TEST_F(FileEventWatcherTest, AnExcludedFolderMadeLaterIsNotWatched) {
  const std::string cache = root() + "/.cache";
  FileEventWatcher watcher({root()}, {cache}, changes_.callback(), quick());
  ASSERT_TRUE(watcher.start());
  fs::create_directories(cache + "/sub");
  writeFile(cache + "/sub/part", "x");
  EXPECT_TRUE(changes_.staysAt(0));
  EXPECT_EQ(watcher.watchCount(), 1u);
}

TEST_F(FileEventWatcherTest, LinksToFoldersAreNotFollowed) {
  fs::create_directories(root() + "/real");
  fs::create_directories(outside() + "/target/inner");
  fs::create_directory_symlink(outside() + "/target", root() + "/link");
  fs::create_directory_symlink(root(), root() + "/real/loop");
  FileEventWatcher watcher({root()}, {}, changes_.callback(), quick());
  ASSERT_TRUE(watcher.start());
  EXPECT_EQ(watcher.watchCount(), 2u);  // root and real

  writeFile(outside() + "/target/inner/file.txt", "x");
  EXPECT_TRUE(changes_.staysAt(0));
  // The link itself is an entry of the tree.
  fs::remove(root() + "/link");
  EXPECT_TRUE(changes_.waitFor(1));
}

// A root whose own path is a link (a folder kept on another disk, linked
// in): the folder behind it is watched with its subfolders; a link below
// it still is not followed. Re-pointing the root's link is a change.
TEST_F(FileEventWatcherTest, ARootThatIsALinkIsWatchedThroughIt) {
  const std::string real = outside() + "/disk/VexaDrive";
  fs::create_directories(real + "/sub/deeper");
  fs::create_directories(outside() + "/target");
  fs::create_directory_symlink(outside() + "/target", real + "/link");
  const std::string linked = outside() + "/linked";
  fs::create_directory_symlink(real, linked);
  FileEventWatcher watcher({linked}, {}, changes_.callback(), quick());
  ASSERT_TRUE(watcher.start());
  EXPECT_EQ(watcher.watchCount(), 3u);  // the folder behind the link, sub, deeper

  writeFile(real + "/sub/deeper/file.txt", "x");
  ASSERT_TRUE(changes_.waitFor(1));
  changes_.settle();
  const int seen = changes_.count();
  writeFile(outside() + "/target/other.txt", "x");
  EXPECT_TRUE(changes_.staysAt(seen));
  fs::remove(linked);
  fs::create_directory_symlink(outside() + "/target", linked);
  EXPECT_TRUE(changes_.waitFor(seen + 1));
}

TEST_F(FileEventWatcherTest, CoalescesChangesToAtMostOneCallbackPerInterval) {
  constexpr auto kInterval = 120ms;
  FileEventWatcher::Options options;
  options.coalesce = kInterval;
  FileEventWatcher watcher({root()}, {}, changes_.callback(), options);
  ASSERT_TRUE(watcher.start());

  // A steady stream of changes for a while.
  auto start = std::chrono::steady_clock::now();
  int files = 0;
  while (std::chrono::steady_clock::now() - start < 600ms) {
    writeFile(root() + "/f" + std::to_string(files % 50), std::to_string(files));
    ++files;
  }
  auto streamed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(changes_.waitFor(1));
  changes_.settle(2 * kInterval + 100ms);

  auto times = changes_.times();
  ASSERT_GE(files, 100);
  // Never more often than the interval; hence at most one callback per
  // interval of the stream, plus the one that closes it.
  for (size_t i = 1; i < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - 1], kInterval - 2ms) << "callback " << i;
  }
  EXPECT_LE(static_cast<long>(times.size()), streamed / kInterval + 2) << files << " changes";
}

TEST_F(FileEventWatcherTest, FallsBackToPeriodicChangesAtTheWatchLimit) {
  for (int i = 0; i < 10; ++i) fs::create_directories(root() + "/d" + std::to_string(i));
  std::mutex logMutex;
  std::vector<std::string> messages;
  auto options = quick();
  options.maxWatches = 4;
  options.fallbackInterval = 100ms;
  options.log = [&](const std::string& m) {
    std::lock_guard lock(logMutex);
    messages.push_back(m);
  };
  FileEventWatcher watcher({root()}, {}, changes_.callback(), options);
  ASSERT_TRUE(watcher.start());
  EXPECT_TRUE(watcher.isInFallback());
  EXPECT_EQ(watcher.watchCount(), 4u);

  // Synthetic changes keep coming without any real change.
  EXPECT_TRUE(changes_.waitFor(3));
  // New folders still fail to get a watch; said only once.
  fs::create_directories(root() + "/more/and/more");
  EXPECT_TRUE(changes_.waitFor(changes_.count() + 2));
  watcher.stop();
  std::lock_guard lock(logMutex);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("watch limit"), std::string::npos) << messages[0];
}

// No inotify instance can be had (the start meets EMFILE, as at the
// per-user instance limit): the watcher still starts, watches nothing, and
// reports a change every interval so the tree is rescanned.
TEST_F(FileEventWatcherTest, WithoutAnInotifyInstanceItStartsInTheFallback) {
  std::mutex logMutex;
  std::vector<std::string> messages;
  auto options = quick();
  options.fallbackInterval = 100ms;
  options.log = [&](const std::string& m) {
    std::lock_guard lock(logMutex);
    messages.push_back(m);
  };
  FileEventWatcher watcher({root()}, {}, changes_.callback(), options);
  // A first run with inotify, stopped again: the second start below is
  // the one that finds no descriptor for inotify (the sanitizers' checks of
  // the thread's start are settled by the first run).
  ASSERT_TRUE(watcher.start());
  EXPECT_FALSE(watcher.isInFallback());
  watcher.stop();
  {
    // Every descriptor number below a lowered limit is taken but one: the
    // watcher's wake-up descriptor gets it and inotify gets none.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    ASSERT_FALSE(fillers.empty());
    ::close(fillers.back());
    fillers.pop_back();
    const bool started = watcher.start();
    for (int fd : fillers) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_TRUE(started);
  }
  EXPECT_TRUE(watcher.isInFallback());
  EXPECT_EQ(watcher.watchCount(), 0u);
  EXPECT_TRUE(changes_.waitFor(3));
  watcher.stop();
  std::lock_guard lock(logMutex);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("inotify could not be started"), std::string::npos) << messages[0];
}

TEST_F(FileEventWatcherTest, ReachingTheLimitWhileRunningStartsTheFallback) {
  auto options = quick();
  options.maxWatches = 3;
  options.fallbackInterval = 100ms;
  FileEventWatcher watcher({root()}, {}, changes_.callback(), options);
  ASSERT_TRUE(watcher.start());
  EXPECT_FALSE(watcher.isInFallback());

  fs::create_directories(root() + "/a/b/c/d");
  ASSERT_TRUE(eventually([&] { return watcher.isInFallback(); }));
  EXPECT_EQ(watcher.watchCount(), 3u);
  ASSERT_TRUE(changes_.waitFor(1));
  int seen = changes_.count();
  EXPECT_TRUE(changes_.waitFor(seen + 2));  // periodic from now on
}

TEST_F(FileEventWatcherTest, AQueueOverflowIsAChangeAndTheFoldersAreWatchedAfresh) {
  fs::create_directories(root() + "/sub");
  std::mutex gateMutex;
  std::condition_variable gateChanged;
  bool gateOpen = false;
  std::atomic<int> calls{0};
  std::vector<std::string> messages;
  std::mutex logMutex;
  auto options = quick();
  options.log = [&](const std::string& m) {
    std::lock_guard lock(logMutex);
    messages.push_back(m);
  };
  auto callback = [&, count = changes_.callback()] {
    // The first callback holds the thread, so the kernel queue fills up.
    if (calls++ == 0) {
      std::unique_lock lock(gateMutex);
      gateChanged.wait_for(lock, kGenerous, [&] { return gateOpen; });
    }
    count();
  };
  FileEventWatcher watcher({root()}, {}, callback, options);
  ASSERT_TRUE(watcher.start());

  writeFile(root() + "/first", "x");
  ASSERT_TRUE(eventually([&] { return calls.load() == 1; }));
  // Each file gives at least three events (create, modify, close); the
  // default queue holds 16384.
  for (int i = 0; i < 7000; ++i) writeFile(root() + "/sub/f" + std::to_string(i), "x");
  {
    std::lock_guard lock(gateMutex);
    gateOpen = true;
  }
  gateChanged.notify_all();
  ASSERT_TRUE(changes_.waitFor(2));
  {
    std::lock_guard lock(logMutex);
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.back().find("overflow"), std::string::npos) << messages.back();
  }

  // Watching again after the rebuild, new folders included.
  ASSERT_TRUE(eventually([&] { return watcher.watchCount() == 2; }));
  changes_.settle();
  int seen = changes_.count();
  fs::create_directories(root() + "/sub/new/deeper");
  ASSERT_TRUE(changes_.waitFor(seen + 1));
  ASSERT_TRUE(eventually([&] { return watcher.watchCount() == 4; }));
  seen = changes_.count();
  writeFile(root() + "/sub/new/deeper/file", "x");
  EXPECT_TRUE(changes_.waitFor(seen + 1));
}

TEST_F(FileEventWatcherTest, StopJoinsAndNoCallbackRunsAfterIt) {
  std::atomic<bool> inCallback{false};
  std::atomic<int> calls{0};
  auto callback = [&] {
    inCallback = true;
    ++calls;
    std::this_thread::sleep_for(20ms);  // a slow listener
    inCallback = false;
  };
  FileEventWatcher watcher({root()}, {}, callback, quick());
  ASSERT_TRUE(watcher.start());

  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (int i = 0; writing; ++i) writeFile(root() + "/f" + std::to_string(i % 20), "x");
  });
  ASSERT_TRUE(eventually([&] { return calls.load() >= 2; }));
  watcher.stop();
  EXPECT_FALSE(inCallback.load());
  int atStop = calls.load();
  EXPECT_EQ(watcher.watchCount(), 0u);
  // Changes go on; nothing reaches the stopped watcher's callback.
  std::this_thread::sleep_for(kQuiet);
  writing = false;
  writer.join();
  EXPECT_EQ(calls.load(), atStop);
  watcher.stop();  // twice is fine

  // And it can be started again.
  ASSERT_TRUE(watcher.start());
  writeFile(root() + "/again", "x");
  EXPECT_TRUE(eventually([&] { return calls.load() > atStop; }));
}

TEST_F(FileEventWatcherTest, StopFromTheCallbackDoesNotHang) {
  std::atomic<int> calls{0};
  std::unique_ptr<FileEventWatcher> watcher;
  watcher = std::make_unique<FileEventWatcher>(
      std::vector<std::string>{root()}, std::vector<std::string>{},
      [&] {
        ++calls;
        watcher->stop();
      },
      quick());
  ASSERT_TRUE(watcher->start());
  writeFile(root() + "/f", "x");
  ASSERT_TRUE(eventually([&] { return calls.load() == 1; }));
  writeFile(root() + "/g", "x");
  std::this_thread::sleep_for(kQuiet);  // time for a wrong second callback
  watcher.reset();
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
