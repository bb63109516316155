// The sync folder is known by its mark, not by its path: an empty folder
// made at its path, a link put there, the empty mount point of its disk, or
// (for a store of an earlier version, which keeps no mark yet) a folder
// holding nothing of what was synced, is a missing folder. The engine then
// reports it and deletes or uploads nothing; with the real folder back the
// next start syncs as before. The engine runs as the test program in a child
// process against the local service.
#include "sync/engine/tests/RootIdentityWorld.h"

namespace vx::testing {
namespace {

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

// The sync folder's path is a link to the real folder (a folder kept on a
// second disk and linked into the home): the link is followed at the root
// and the folder behind it carries the mark. A store of an earlier version
// (no mark kept) adopts that folder too. The link pointed elsewhere is a
// missing folder; pointed back, the folder syncs on.
enum class LinkTarget { Unrelated, Empty };

struct LinkStory {
  const char* name;
  LinkTarget target;
  bool whileRunning;
  bool earlierStore;
};

void PrintTo(const LinkStory& story, std::ostream* os) { *os << story.name; }

class LinkedRootStories : public RootIdentity, public ::testing::WithParamInterface<LinkStory> {};

TEST_P(LinkedRootStories, TheFolderBehindTheLinkSyncsAndAnotherOneIsMissing) {
  const LinkStory story = GetParam();
  const std::string link = base_ + "/root";
  const std::string real = base_ + "/second-disk/VexaDrive";
  const std::string unrelated = base_ + "/unrelated";
  fs::remove_all(link);
  fs::create_directories(real);
  fs::create_directory_symlink(real, link);
  writeFile(unrelated + "/private.txt", "not for the service");
  fs::create_directories(base_ + "/empty");
  auto pointTo = [&](const std::string& target) {
    fs::remove(link);
    fs::create_directory_symlink(target, link);
  };

  // Both ways: the six files up, a file of another device down, a file
  // made later up.
  syncSix();
  ASSERT_TRUE(readRootMark(real).has_value());
  ASSERT_NE(service_->putFileAt(uid_, "/down.txt", "from elsewhere"), 0);
  ASSERT_TRUE(waitSettled([&] { return fs::exists(real + "/down.txt"); })) << requestLines(0);
  writeFile(real + "/b/up.txt", "made here");
  ASSERT_TRUE(waitSettled([&] { return service_->treeOf(uid_).count("/b/up.txt") == 1; }))
      << requestLines(0);
  if (story.earlierStore) {
    ASSERT_EQ(harness_->stop(), 0);
    ASSERT_TRUE(harness_->writeStore("delete from nd_root_marks"));
    fs::remove(real + "/" + kRootMarkFileName);
    startHarness();
    ASSERT_TRUE(harness_->waitLine("hub finish")) << requestLines(0);
    EXPECT_FALSE(hasLine(harness_->lines(), "hub root-missing"));
    ASSERT_TRUE(readRootMark(real).has_value());
  }
  const auto before = service_->treeOf(uid_);
  ASSERT_EQ(before.size(), 10u);

  const std::string elsewhere =
      story.target == LinkTarget::Unrelated ? unrelated : base_ + "/empty";
  if (story.whileRunning) {
    pointTo(elsewhere);
    // A change heard through the link's new target: the check that follows
    // finds the folder missing.
    writeFile(real + "/a/while-away.txt", "kept for later");
    ASSERT_TRUE(waitRootMissing());
  } else {
    ASSERT_EQ(harness_->stop(), 0);
    pointTo(elsewhere);
    startHarness();
    ASSERT_TRUE(waitRootMissing());
  }
  expectServiceKept(before);
  EXPECT_EQ(localTree(base_ + "/empty", ""), (std::map<std::string, std::string>{}));
  EXPECT_EQ(
      localTree(unrelated, ""),
      (std::map<std::string, std::string>{{"/private.txt", MD5String("not for the service")}}));
  ASSERT_EQ(harness_->stop(), 0);

  // Pointed back: the next start syncs on.
  pointTo(real);
  startHarness();
  ASSERT_TRUE(harness_->waitLine("hub finish")) << requestLines(0);
  EXPECT_FALSE(hasLine(harness_->lines(), "hub root-missing"));
  ASSERT_EQ(harness_->stop(), 0);
  expectTreesAgree();
  auto expected = before;
  if (story.whileRunning) expected["/a/while-away.txt"] = MD5String("kept for later");
  EXPECT_EQ(service_->treeOf(uid_), expected);
  EXPECT_TRUE(fs::is_symlink(link));
}

INSTANTIATE_TEST_SUITE_P(Stories, LinkedRootStories,
                         ::testing::Values(LinkStory{"ToAnUnrelatedFolderWhileRunning",
                                                     LinkTarget::Unrelated, true, false},
                                           LinkStory{"EarlierStoreToAnEmptyFolderWhileStopped",
                                                     LinkTarget::Empty, false, true}),
                         [](const ::testing::TestParamInfo<LinkStory>& info) {
                           return std::string(info.param.name);
                         });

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

// A folder that cannot take the mark at a start without a kept one (the
// first start after an upgrade): its disk full, the folder read-only to the
// user who runs the engine, or immutable. It stays guarded all the same:
// gone from under the engine later in the run, it is missing and nothing
// is deleted on the service. Once the folder can be written, the next
// check writes the mark, without a restart.
class UnmarkableRoot : public UnmarkableWorld, public ::testing::WithParamInterface<Unmarkable> {
 protected:
  Unmarkable trigger() const override { return GetParam(); }
  // The folder goes from under the running engine: the disk unmounted, the
  // folder moved away and an empty one made, or an empty folder mounted
  // over it.
  void takeAway() {
    switch (trigger()) {
      case Unmarkable::FullDisk:
        ASSERT_TRUE(run(nsenter() + "umount -l '" + root_ + "'"));
        // The disk stays mounted elsewhere, so its folders see no event; and
        // the tries of the mark wake nothing: a change from another device
        // is what the engine looks at next (taken back once the engine has
        // looked: the disk stays full).
        ASSERT_NE(service_->putFileAt(uid_, "/a/elsewhere.txt", "another device"), 0);
        takeBack_ = "/a/elsewhere.txt";
        break;
      case Unmarkable::ReadOnly:
        fs::rename(base_ + "/root", base_ + "/away");
        fs::create_directory(base_ + "/root");
        handOver(base_ + "/root");
        break;
      case Unmarkable::Immutable:
        fs::create_directories(base_ + "/empty");
        ASSERT_TRUE(run(nsenter() + "mount --bind '" + base_ + "/empty' '" + root_ + "'"));
        // A mount makes no file event: a change from another device is what
        // the engine looks at next.
        ASSERT_NE(service_->putFileAt(uid_, "/a/elsewhere.txt", "another device"), 0);
        fromElsewhere_["/a/elsewhere.txt"] = MD5String("another device");
        break;
    }
  }
  void putBack() {
    if (trigger() == Unmarkable::ReadOnly) {
      fs::remove(base_ + "/root");
      fs::rename(base_ + "/away", base_ + "/root");
    }
  }
  std::map<std::string, std::string> fromElsewhere_;  // put on the service meanwhile
  std::string takeBack_;  // put on the service meanwhile and removed again
};

TEST_P(UnmarkableRoot, StaysGuardedAndTakesTheMarkOnceWritable) {
  std::map<std::string, std::string> before;
  ASSERT_NO_FATAL_FAILURE(startUnmarked(before));

  ASSERT_NO_FATAL_FAILURE(takeAway());
  ASSERT_TRUE(waitRootMissing()) << requestLines(0);
  if (!takeBack_.empty()) {
    ASSERT_TRUE(service_->removeAt(uid_, takeBack_));
  }
  auto kept = before;
  kept.insert(fromElsewhere_.begin(), fromElsewhere_.end());
  expectServiceKept(kept);
  ASSERT_EQ(harness_->stop(), 0);

  // The folder back, still unmarkable; then it becomes writable, and the
  // next change is synced and the mark written in the same run.
  putBack();
  startHarness();
  ASSERT_TRUE(harness_->waitLine("hub finish")) << requestLines(0);
  ASSERT_FALSE(readRootMark(seen(root_)).has_value());
  const pid_t pid = harness_->pid();
  ASSERT_NO_FATAL_FAILURE(makeWritable());
  writeFile(seen(root_) + "a/later.txt", "later");
  handOver(root_ + "a/later.txt");
  ASSERT_TRUE(waitSettled([&] { return service_->treeOf(uid_).count("/a/later.txt") == 1; }))
      << requestLines(0);
  EXPECT_TRUE(poll([&] { return readRootMark(seen(root_)).has_value(); }));
  EXPECT_EQ(harness_->pid(), pid);
  EXPECT_FALSE(hasLine(harness_->lines(), "hub root-missing"));
  auto expected = kept;
  expected["/a/later.txt"] = MD5String("later");
  EXPECT_EQ(localTree(seen(root_)), expected);
  ASSERT_EQ(harness_->stop(), 0);
  EXPECT_EQ(service_->treeOf(uid_), expected);
  EXPECT_EQ(storeTree(), expected);
}

INSTANTIATE_TEST_SUITE_P(Triggers, UnmarkableRoot,
                         ::testing::Values(Unmarkable::FullDisk, Unmarkable::ReadOnly,
                                           Unmarkable::Immutable),
                         unmarkableName);

}  // namespace
}  // namespace vx::testing
