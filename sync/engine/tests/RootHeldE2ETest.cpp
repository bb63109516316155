// The folder the engine checked is the folder it works in: whatever the
// sync folder's path leads to later (a link pointed elsewhere, the folder
// moved away and a link or a new folder put in its place, the path turned
// to an empty folder for a moment again and again) is never written to,
// read as "everything was deleted" or adopted. The engine reports the
// folder missing instead, and the service keeps every item under its
// identifier. A folder that could not take the mark at a start is held by
// its identity too, and trying the mark again starts no pass. The engine
// runs as the test program in a child process against the local service
// (RootIdentityWorld.h).
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "sync/engine/tests/RootIdentityWorld.h"

namespace vx::testing {
namespace {

using namespace std::chrono_literals;

// Points the link at `link` (no final "/") to `target` in one step, as
// `ln -sfn` does: a new link made beside it and renamed over it. Throws
// nothing (it also runs on the service's thread); false when a step failed.
bool pointLink(const std::string& link, const std::string& target) {
  const std::string aside = link + ".new";
  std::error_code ec;
  fs::remove(aside, ec);
  fs::create_directory_symlink(target, aside, ec);
  if (!ec) fs::rename(aside, link, ec);
  return !ec;
}

// "/d007/f.txt" and its content: the folders another device adds.
std::string numbered(int i, const std::string& file) {
  char name[16];
  std::snprintf(name, sizeof name, "d%03d", i);
  return "/" + std::string(name) + "/" + file;
}

// The folder's path re-pointed once while a batch of another device's
// folders comes down: as a link to the real folder pointed at an unrelated
// one, or the real folder moved away and a link to the unrelated one put
// in its place. That happens once the 21st of the batch's folders is made,
// so the rest of the batch follows it.
struct Repoint {
  const char* name;
  bool linkedRoot;  // the path is a link to the real folder from the start
};

void PrintTo(const Repoint& r, std::ostream* os) { *os << r.name; }

class RepointedMidBatch : public RootIdentity, public ::testing::WithParamInterface<Repoint> {};

constexpr int kComingDown = 200;

TEST_P(RepointedMidBatch, TheOtherFolderStaysAsItWasAndTheServiceLosesNothing) {
  const Repoint story = GetParam();
  const std::string path = base_ + "/root";
  const std::string real = story.linkedRoot ? base_ + "/second-disk/VexaDrive" : path;
  const std::string away = base_ + "/away";
  const std::string unrelated = base_ + "/unrelated";
  if (story.linkedRoot) {
    fs::remove_all(path);
    fs::create_directories(real);
    fs::create_directory_symlink(real, path);
  }
  // The unrelated folder holds a file of a name that comes down later.
  writeFile(unrelated + "/private.txt", "not for the service");
  writeFile(unrelated + numbered(kComingDown - 1, "f.txt"), "unrelated, same name");
  const auto unrelatedBefore = localTree(unrelated, "");
  syncSix();

  // All of them on the service before the engine starts: one batch.
  ASSERT_EQ(harness_->stop(), 0);
  for (int i = 0; i < kComingDown; ++i) {
    ASSERT_NE(service_->putFileAt(uid_, numbered(i, "f.txt"), "file " + std::to_string(i)), 0);
  }
  const auto expected = service_->treeOf(uid_);
  const auto ids = serviceIds();
  ASSERT_EQ(expected.size(), 8u + 2 * kComingDown);
  // Once the 21st folder of the batch is made, the path is re-pointed.
  std::atomic<bool> repointed{false};
  std::jthread repoint([&](std::stop_token stop) {
    const std::string mark = real + numbered(20, "");
    while (!stop.stop_requested() && !fs::exists(mark)) std::this_thread::sleep_for(100us);
    if (stop.stop_requested()) return;
    std::error_code ec;
    if (story.linkedRoot) {
      repointed = pointLink(path, unrelated);
    } else {
      fs::rename(path, away, ec);
      if (!ec) fs::create_directory_symlink(unrelated, path, ec);
      repointed = !ec;
    }
  });
  startHarness();

  ASSERT_TRUE(poll([&] { return repointed.load(); })) << requestLines(0);
  EXPECT_TRUE(waitRootMissing()) << requestLines(0);
  expectServiceKept(expected);
  EXPECT_EQ(localTree(unrelated, ""), unrelatedBefore) << "the engine wrote through the new path";
  ASSERT_EQ(harness_->stop(), 0);

  // The real folder back: the next start syncs on and the service loses
  // nothing.
  if (story.linkedRoot) {
    ASSERT_TRUE(pointLink(path, real));
  } else {
    fs::remove(path);
    fs::rename(away, path);
  }
  startHarness();
  ASSERT_TRUE(harness_->waitLine("hub finish", 120s)) << requestLines(0);
  EXPECT_FALSE(hasLine(harness_->lines(), "hub root-missing"));
  ASSERT_EQ(harness_->stop(), 0);
  expectTreesAgree();
  EXPECT_EQ(service_->treeOf(uid_), expected);
  EXPECT_EQ(lostOrReplaced(ids), std::vector<std::string>{});
  EXPECT_EQ(localTree(unrelated, ""), unrelatedBefore);
}

INSTANTIATE_TEST_SUITE_P(Stories, RepointedMidBatch,
                         ::testing::Values(Repoint{"LinkPointedElsewhere", true},
                                           Repoint{"FolderMovedAwayAndALinkInItsPlace", false}),
                         [](const ::testing::TestParamInfo<Repoint>& info) {
                           return std::string(info.param.name);
                         });

// For some seconds, a program turns the folder's path to an empty folder
// for about a millisecond every 80 ms: a link to the real folder pointed at
// the empty one and back, or the real folder itself exchanged with the
// empty one (renameat2 RENAME_EXCHANGE) and back. Meanwhile the engine
// starts and scans, another device adds files and the user writes files
// through a descriptor of the real folder. The engine may find the folder
// missing or sync on; either way nothing is deleted on the service,
// nothing is written into the empty folder, and once the path stays put
// everything converges.
struct FlickerStory {
  const char* name;
  bool linkedRoot;  // a link swapped; else the real folder exchanged
};

void PrintTo(const FlickerStory& s, std::ostream* os) { *os << s.name; }

class FlickeringRoot : public RootIdentity, public ::testing::WithParamInterface<FlickerStory> {};

constexpr int kFlickerFolders = 150;

TEST_P(FlickeringRoot, NothingIsLostAndNothingIsWrittenIntoTheEmptyFolder) {
  const FlickerStory story = GetParam();
  const std::string path = base_ + "/root";
  const std::string real = story.linkedRoot ? base_ + "/second-disk/VexaDrive" : path;
  const std::string empty = base_ + "/empty";
  if (story.linkedRoot) {
    fs::remove_all(path);
    fs::create_directories(real);
    fs::create_directory_symlink(real, path);
  }
  fs::create_directories(empty);
  std::vector<std::pair<std::string, std::string>> seed;
  for (int i = 0; i < kFlickerFolders; ++i) {
    seed.emplace_back(numbered(i, "f.txt").substr(1), "seed " + std::to_string(i));
  }
  startSyncedWith(seed, [&] { return service_->treeOf(uid_).size() == 2u * kFlickerFolders; });
  ASSERT_EQ(harness_->stop(), 0);
  const auto ids = serviceIds();
  auto expected = service_->treeOf(uid_);

  const int realFd = ::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(realFd, 0);
  // The user's program writes below the real folder wherever its path
  // leads meanwhile.
  auto writeBelowReal = [&](const std::string& rel, const std::string& content) {
    const std::string folder = fs::path(rel).parent_path().string().substr(1);
    const int dir = ::openat(realFd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0) << rel;
    const std::string name = fs::path(rel).filename().string();
    const int file = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::close(dir);
    ASSERT_GE(file, 0) << rel;
    ASSERT_EQ(::write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(file);
    expected[rel] = MD5String(content);
  };

  std::atomic<int> flickers{0}, swapFailures{0};
  auto toEmpty = [&] {
    if (story.linkedRoot) {
      swapFailures += !pointLink(path, empty);
    } else if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, empty.c_str(), RENAME_EXCHANGE)) {
      ++swapFailures;
    }
  };
  auto back = [&] {
    if (story.linkedRoot) {
      swapFailures += !pointLink(path, real);
    } else if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, empty.c_str(), RENAME_EXCHANGE)) {
      ++swapFailures;
    }
  };
  const auto flickerFrom = std::chrono::steady_clock::now();
  std::jthread flicker([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::this_thread::sleep_for(80ms);
      toEmpty();
      std::this_thread::sleep_for(1ms);
      back();
      ++flickers;
    }
  });

  // The engine starts (a whole scan) while the path flickers; another
  // device's files come down and the user's go up meanwhile.
  startHarness();
  for (int i = 0; i < kFlickerFolders; ++i) {
    const std::string rel = numbered(i, "g.txt");
    ASSERT_NE(service_->putFileAt(uid_, rel, "from elsewhere " + std::to_string(i)), 0);
    expected[rel] = MD5String("from elsewhere " + std::to_string(i));
  }
  for (int i = 1; i < kFlickerFolders; i += 3) {
    ASSERT_NO_FATAL_FAILURE(writeBelowReal(numbered(i, "u.txt"), "mine " + std::to_string(i)));
    std::this_thread::sleep_for(100ms);  // the user's writes spread over the flicker
  }
  // The path flickers until everything of the other device came down (or
  // the engine found the folder missing), five seconds at least.
  EXPECT_TRUE(poll(
      [&] {
        if (std::chrono::steady_clock::now() - flickerFrom < 5s) return false;
        if (hasLine(harness_->lines(), "hub root-missing")) return true;
        for (int i = 0; i < kFlickerFolders; ++i) {
          if (::faccessat(realFd, numbered(i, "g.txt").substr(1).c_str(), F_OK, 0) != 0) {
            return false;
          }
        }
        return true;
      },
      90s));
  flicker.request_stop();
  flicker.join();
  ::close(realFd);
  ASSERT_EQ(swapFailures.load(), 0);
  ASSERT_GT(flickers.load(), 40);
  ASSERT_TRUE(fs::is_directory(real + "/d000")) << "the path was left pointing elsewhere";

  // Found missing meanwhile: a start with the path put for good syncs on.
  if (hasLine(harness_->lines(), "hub root-missing")) {
    ASSERT_EQ(harness_->stop(), 0);
    startHarness();
  }
  EXPECT_TRUE(waitSettled([&] { return service_->treeOf(uid_) == expected; }, 60s))
      << requestLines(0);
  ASSERT_EQ(harness_->stop(), 0);
  EXPECT_EQ(localTree(empty, ""), (std::map<std::string, std::string>{}))
      << "the engine wrote into the empty folder";
  EXPECT_EQ(lostOrReplaced(ids), std::vector<std::string>{});
  EXPECT_EQ(service_->treeOf(uid_), expected);
  expectTreesAgree();
}

INSTANTIATE_TEST_SUITE_P(Stories, FlickeringRoot,
                         ::testing::Values(FlickerStory{"LinkSwapped", true},
                                           FlickerStory{"FolderExchanged", false}),
                         [](const ::testing::TestParamInfo<FlickerStory>& info) {
                           return std::string(info.param.name);
                         });

// A folder that could not take the mark at the start is then made
// writable, and replaced while the engine runs: moved away and a new one
// made holding only an empty folder of a synced name, or only an empty
// file of a synced name; or, the path being a link, the link pointed at
// another folder holding a synced folder's name and a file of its own.
// Whatever the new folder holds, it is missing: nothing on the service is
// deleted or replaced, nothing of the new folder is uploaded and no mark
// is written into it. The real folder back, still unmarkable, then made
// writable: the mark is written in the same run.
enum class Newcomer { FolderOfASyncedName, EmptyFileOfASyncedName, LinkToAnotherFolder };

struct Replaced {
  const char* name;
  Unmarkable trigger;
  Newcomer newcomer;
};

void PrintTo(const Replaced& r, std::ostream* os) { *os << r.name; }

class UnmarkedRootReplaced : public UnmarkableWorld,
                             public ::testing::WithParamInterface<Replaced> {
 protected:
  Unmarkable trigger() const override { return GetParam().trigger; }
};

TEST_P(UnmarkedRootReplaced, IsMissingWhateverTheNewFolderHolds) {
  const Replaced story = GetParam();
  const bool linked = story.newcomer == Newcomer::LinkToAnotherFolder;
  const std::string path = base_ + "/root";
  const std::string real = linked ? base_ + "/second-disk/VexaDrive" : path;
  const std::string away = base_ + "/away";
  const std::string newcomer = linked ? base_ + "/other" : path;
  if (linked) {
    fs::remove_all(path);
    fs::create_directories(real);
    fs::create_directory_symlink(real, path);
  }
  std::map<std::string, std::string> before;
  ASSERT_NO_FATAL_FAILURE(startUnmarked(before));
  ASSERT_NO_FATAL_FAILURE(makeWritable());

  switch (story.newcomer) {
    case Newcomer::FolderOfASyncedName:
      fs::rename(path, away);
      fs::create_directories(path + "/a");
      break;
    case Newcomer::EmptyFileOfASyncedName:
      fs::rename(path, away);
      writeFile(path + "/a/one.txt", "");
      break;
    case Newcomer::LinkToAnotherFolder:
      fs::create_directories(newcomer + "/a");
      writeFile(newcomer + "/other.txt", "the other folder's own");
      ASSERT_TRUE(pointLink(path, newcomer));
      break;
  }
  ASSERT_NO_FATAL_FAILURE(handOver(newcomer));
  const auto newcomerBefore = localTree(newcomer, "");
  // Another device's change: the engine looks at the folder again.
  ASSERT_NE(service_->putFileAt(uid_, "/b/elsewhere.txt", "another device"), 0);
  auto kept = before;
  kept["/b/elsewhere.txt"] = MD5String("another device");
  const auto ids = serviceIds();

  EXPECT_TRUE(waitRootMissing()) << requestLines(0);
  expectServiceKept(kept);
  EXPECT_EQ(lostOrReplaced(ids), std::vector<std::string>{});
  EXPECT_EQ(localTree(newcomer, ""), newcomerBefore) << "the engine changed the new folder";
  ASSERT_EQ(harness_->stop(), 0);

  // The real folder back, unmarkable again; made writable while the engine
  // runs, it takes the mark with the next change.
  if (linked) {
    ASSERT_TRUE(pointLink(path, real));
  } else {
    fs::remove_all(path);
    fs::rename(away, path);
  }
  ASSERT_NO_FATAL_FAILURE(makeUnmarkable());
  startHarness();
  ASSERT_TRUE(harness_->waitLine("hub finish")) << requestLines(0);
  ASSERT_FALSE(readRootMark(seen(root_)).has_value());
  const pid_t pid = harness_->pid();
  ASSERT_NO_FATAL_FAILURE(makeWritable());
  writeFile(seen(root_) + "a/later.txt", "later");
  ASSERT_NO_FATAL_FAILURE(handOver(root_ + "a/later.txt"));
  ASSERT_TRUE(waitSettled([&] { return service_->treeOf(uid_).count("/a/later.txt") == 1; }))
      << requestLines(0);
  EXPECT_TRUE(poll([&] { return readRootMark(seen(root_)).has_value(); }));
  EXPECT_EQ(harness_->pid(), pid);
  EXPECT_FALSE(hasLine(harness_->lines(), "hub root-missing"));
  ASSERT_EQ(harness_->stop(), 0);
  kept["/a/later.txt"] = MD5String("later");
  expectTreesAgree();
  EXPECT_EQ(service_->treeOf(uid_), kept);
  EXPECT_EQ(lostOrReplaced(ids), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Stories, UnmarkedRootReplaced,
    ::testing::Values(Replaced{"ReadOnlyThenAFolderOfASyncedName", Unmarkable::ReadOnly,
                               Newcomer::FolderOfASyncedName},
                      Replaced{"ReadOnlyThenAnEmptyFileOfASyncedName", Unmarkable::ReadOnly,
                               Newcomer::EmptyFileOfASyncedName},
                      Replaced{"ReadOnlyThenALinkToAnotherFolder", Unmarkable::ReadOnly,
                               Newcomer::LinkToAnotherFolder},
                      Replaced{"ImmutableThenAFolderOfASyncedName", Unmarkable::Immutable,
                               Newcomer::FolderOfASyncedName},
                      Replaced{"ImmutableThenAnEmptyFileOfASyncedName", Unmarkable::Immutable,
                               Newcomer::EmptyFileOfASyncedName},
                      Replaced{"ImmutableThenALinkToAnotherFolder", Unmarkable::Immutable,
                               Newcomer::LinkToAnotherFolder}),
    [](const ::testing::TestParamInfo<Replaced>& info) { return std::string(info.param.name); });

// A folder that cannot take the mark while nothing changes: trying the mark
// again wakes nothing (its names are no change to the folder), so over ten
// seconds the engine starts no pass and its log grows by less than a line a
// second.
class UnmarkedRootAtRest : public UnmarkableWorld,
                           public ::testing::WithParamInterface<Unmarkable> {
 protected:
  Unmarkable trigger() const override { return GetParam(); }
  size_t childLogLines() {
    size_t n = 0;
    for (const auto& [name, text] : childLogs()) n += std::count(text.begin(), text.end(), '\n');
    return n;
  }
};

TEST_P(UnmarkedRootAtRest, StartsNoPassAndKeepsTheLogQuiet) {
  std::map<std::string, std::string> before;
  ASSERT_NO_FATAL_FAILURE(startUnmarked(before));
  const size_t linesFrom = harness_->lineCount();
  const size_t logFrom = childLogLines();
  // Nothing to wait for: the quiet itself is what is looked at.
  std::this_thread::sleep_for(10s);
  size_t passes = 0;
  const auto lines = harness_->lines();
  for (size_t i = linesFrom; i < lines.size(); ++i) passes += lines[i] == "hub start";
  EXPECT_EQ(passes, 0u);
  EXPECT_LT(childLogLines() - logFrom, 10u);
  EXPECT_FALSE(readRootMark(seen(root_)).has_value());
  ASSERT_EQ(harness_->stop(), 0);
  EXPECT_EQ(service_->treeOf(uid_), before);
}

INSTANTIATE_TEST_SUITE_P(Triggers, UnmarkedRootAtRest,
                         ::testing::Values(Unmarkable::FullDisk, Unmarkable::ReadOnly,
                                           Unmarkable::Immutable),
                         unmarkableName);

}  // namespace
}  // namespace vx::testing
