// The sync folder is known by its mark, not by its path: an empty folder
// made at its path, a link put there, the empty mount point of its disk, or
// (for a store of an earlier version, which keeps no mark yet) a folder
// holding nothing of what was synced, is a missing folder. The engine then
// reports it and deletes or uploads nothing; with the real folder back the
// next start syncs as before. The engine runs as the test program in a child
// process against the local service.
#include <sys/stat.h>

#include <cstdlib>

#include "sync/engine/RootMark.h"
#include "sync/engine/tests/CrashWorld.h"

namespace vx::testing {
namespace {

const std::vector<std::pair<std::string, std::string>> kSynced = {
    {"a/one.txt", "one"},   {"a/two.txt", "two"}, {"b/three.txt", "three"},
    {"b/four.txt", "four"}, {"five.txt", "five"}, {"six.txt", "six"}};

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class RootIdentity : public CrashWorld {
 protected:
  // Two folders and six files, synced; the service's tree afterwards.
  std::map<std::string, std::string> syncSix() {
    startSyncedWith(kSynced, [&] { return service_->treeOf(uid_).size() == 8; });
    return service_->treeOf(uid_);
  }
  bool waitRootMissing() {
    return harness_->waitLine("hub root-missing", std::chrono::seconds(60));
  }
  // The service keeps everything for a while after the report: no request
  // of the engine changed it.
  void expectServiceKept(const std::map<std::string, std::string>& before) {
    quietLogSize();
    EXPECT_EQ(service_->treeOf(uid_), before);
  }
};

enum class Replacement { EmptyFolder, LinkToAnotherFolder, None };

struct Story {
  const char* name;
  Replacement replacement;
  bool whileRunning;
  bool earlierStore;  // the store keeps no mark yet (and the folder has none)
  bool missing;       // the engine must find the folder missing
};

void PrintTo(const Story& story, std::ostream* os) { *os << story.name; }

class RootIdentityStories : public RootIdentity, public ::testing::WithParamInterface<Story> {};

TEST_P(RootIdentityStories, NothingOfTheServiceIsLostAndTheRealFolderSyncsAgain) {
  const Story story = GetParam();
  const auto before = syncSix();
  ASSERT_EQ(before.size(), 8u);
  ASSERT_TRUE(readRootMark(root_).has_value());
  const std::string away = base_ + "/away";
  const std::string unrelated = base_ + "/unrelated";
  writeFile(unrelated + "/private.txt", "not for the service");
  auto replace = [&] {
    fs::rename(root_, away);
    if (story.replacement == Replacement::EmptyFolder) {
      fs::create_directory(root_);
    } else {
      fs::create_directory_symlink(unrelated, base_ + "/root");
    }
  };
  if (story.whileRunning) {
    replace();
    ASSERT_TRUE(waitRootMissing());
  } else {
    ASSERT_EQ(harness_->stop(), 0);
    if (story.earlierStore) {
      ASSERT_TRUE(harness_->writeStore("delete from nd_root_marks"));
      fs::remove(root_ + kRootMarkFileName);
    }
    if (story.replacement != Replacement::None) replace();
    // Made meanwhile, in the real folder: synced at the next start.
    writeFile((story.replacement == Replacement::None ? root_ : away + "/") + "a/later.txt",
              "later");
    startHarness();
    if (story.missing) {
      ASSERT_TRUE(waitRootMissing());
    }
  }
  if (story.missing) {
    expectServiceKept(before);
    EXPECT_EQ(
        localTree(unrelated, ""),
        (std::map<std::string, std::string>{{"/private.txt", MD5String("not for the service")}}));
    ASSERT_EQ(harness_->stop(), 0);
    // The real folder back: the next start syncs as before.
    std::error_code ec;
    fs::remove(base_ + "/root", ec);
    fs::rename(away, base_ + "/root");
    startHarness();
  }
  // The first round of a start takes in everything found meanwhile.
  ASSERT_TRUE(harness_->waitLine("hub finish")) << requestLines(0);
  ASSERT_EQ(harness_->stop(), 0);
  expectTreesAgree();
  auto expected = before;
  if (!story.whileRunning) expected["/a/later.txt"] = MD5String("later");
  EXPECT_EQ(service_->treeOf(uid_), expected);
  EXPECT_TRUE(readRootMark(root_).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Stories, RootIdentityStories,
    ::testing::Values(
        Story{"EmptyFolderMadeWhileStopped", Replacement::EmptyFolder, false, false, true},
        Story{"EmptyFolderMadeWhileRunning", Replacement::EmptyFolder, true, false, true},
        Story{"LinkToAnotherFolderWhileRunning", Replacement::LinkToAnotherFolder, true, false,
              true},
        Story{"LinkToAnotherFolderWhileStopped", Replacement::LinkToAnotherFolder, false, false,
              true},
        Story{"EarlierStoreOverAnEmptyFolder", Replacement::EmptyFolder, false, true, true},
        Story{"EarlierStoreOverTheIntactFolder", Replacement::None, false, true, false}),
    [](const ::testing::TestParamInfo<Story>& info) { return std::string(info.param.name); });

// The folder is a mounted disk (a tmpfs in a mount namespace of the child's
// own) that goes away while the engine runs, leaving its empty mount point;
// later it comes back under another device number.
TEST_F(RootIdentity, ADiskUnmountedWhileRunningKeepsTheServiceAndComesBackWhole) {
  if (std::system("unshare -m --propagation private true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no mount namespace can be made here (needs CAP_SYS_ADMIN)";
  }
  // The child mounts a fresh tmpfs at the root, fills it from `disk` (the
  // disk's content as it was when it went away; nothing the first time)
  // and becomes the test program.
  const std::string disk = base_ + "/disk";
  fs::create_directories(disk);
  // With a third argument (a device number), the disk must not come back
  // under it: while it does (another program took the other numbers freed
  // meanwhile), a small tmpfs below $4 keeps that number and the disk is
  // mounted again.
  const std::string mountScript =
      "mount -t tmpfs -o size=64m,mode=0755 vx-root \"$1\" || exit 1; n=0; "
      "while [ -n \"$3\" ] && [ \"$(stat -c %d \"$1\")\" = \"$3\" ] && [ $n -lt 8 ]; do "
      "n=$((n+1)); umount \"$1\" && mkdir -p \"$4/$n\" && "
      "mount -t tmpfs -o size=1m vx-spare \"$4/$n\" && "
      "mount -t tmpfs -o size=64m,mode=0755 vx-root \"$1\" || exit 1; done; "
      "cp -a \"$2\"/. \"$1\"/ && shift 4 && exec \"$@\"";
  auto launch = [&](const std::string& notDevice) {
    harness_->setLauncher({"/usr/bin/unshare", "-m", "--propagation", "private", "--", "/bin/sh",
                           "-c", mountScript, "vx-mount", root_, disk, notDevice,
                           base_ + "/spare"});
  };
  launch("");
  auto seen = [&](const std::string& path) {
    return "/proc/" + std::to_string(harness_->pid()) + "/root" + path;
  };
  for (const auto& [path, content] : kSynced) writeFile(disk + "/" + path, content);
  startHarness();
  ASSERT_TRUE(harness_->waitLine("hub finish")) << requestLines(0);
  ASSERT_EQ(service_->treeOf(uid_).size(), 8u);
  const auto before = service_->treeOf(uid_);
  struct stat first {};
  ASSERT_EQ(::stat(seen(root_).c_str(), &first), 0);

  // The disk's content is kept aside, then the disk goes away.
  fs::remove_all(disk);
  ASSERT_EQ(std::system(("cp -a '" + seen(root_) + "' '" + disk + "'").c_str()), 0);
  ASSERT_EQ(std::system(
                ("nsenter -t " + std::to_string(harness_->pid()) + " -m umount -l '" + root_ + "'")
                    .c_str()),
            0);
  ASSERT_TRUE(waitRootMissing());
  expectServiceKept(before);
  EXPECT_TRUE(localTree(root_).empty()) << "something was written into the empty mount point";
  ASSERT_EQ(harness_->stop(), 0);

  // The disk back, under another device number.
  launch(std::to_string(first.st_dev));
  startHarness();
  ASSERT_TRUE(harness_->waitLine("hub finish")) << requestLines(0);
  struct stat second {};
  ASSERT_EQ(::stat(seen(root_).c_str(), &second), 0);
  EXPECT_NE(first.st_dev, second.st_dev);
  EXPECT_EQ(localTree(seen(root_)), before);
  EXPECT_FALSE(hasLine(harness_->lines(), "hub root-missing"));
  ASSERT_EQ(harness_->stop(), 0);
  EXPECT_EQ(service_->treeOf(uid_), before);
  EXPECT_EQ(storeTree(), before);
}

}  // namespace
}  // namespace vx::testing
