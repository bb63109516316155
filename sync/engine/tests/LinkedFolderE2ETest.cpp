// A link inside the sync folder to a folder elsewhere is synced as that
// folder; when the link stops leading to it (the folder moved away, its disk
// unmounted leaving the empty mount point, the link pointed at an empty
// folder) and the user saves another file meanwhile, nothing of the linked
// folder is deleted on the service and nothing is written into what the
// link leads to now. Put back, the folder syncs on with every item keeping
// its identifier. A link the user removes is still the deletion of the
// folder. The engine runs as the test program in a child process against
// the local service (in a mount namespace of its own where a disk is
// unmounted).
#include "foundation/base/StringFormat.h"
#include "sync/engine/LocalTreeScanner.h"
#include "sync/engine/tests/RootIdentityWorld.h"

namespace vx::testing {
namespace {

inline const std::vector<std::pair<std::string, std::string>> kLinked = {
    {"one.txt", "one"},
    {"two.txt", "two"},
    {"sub/three.txt", "three"},
    {"sub/four.txt", "four"},
    {"sub/deep/five.txt", "five"}};

enum class Break { TargetRenamedAway, TargetDiskUnmounted, LinkToEmptyFolder };

void PrintTo(Break b, std::ostream* os) {
  *os << (b == Break::TargetRenamedAway     ? "TargetRenamedAway"
          : b == Break::TargetDiskUnmounted ? "TargetDiskUnmounted"
                                            : "LinkToEmptyFolder");
}

class LinkedFolder : public RootIdentity {
 protected:
  void SetUp() override {
    RootIdentity::SetUp();
    if (HasFatalFailure()) return;
    target_ = base_ + "/disk/T";
    fs::create_directories(target_);
  }

  static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

  // A path as the child sees it (its own mount namespace, when it has one).
  std::string seen(const std::string& path) const {
    return namespaced_ ? "/proc/" + std::to_string(harness_->pid()) + "/root" + path : path;
  }
  std::string nsenter() const { return "nsenter -t " + std::to_string(harness_->pid()) + " -m "; }

  // The child runs in a mount namespace of its own where the linked folder
  // is a folder of a small tmpfs (mounted at vol/, holding the five files
  // written to stage/) bound at the link's target: a disk of its own,
  // unmounted and mounted again by the test.
  void onADiskOfItsOwn() {
    if (!run("unshare -m --propagation private true >/dev/null 2>&1")) {
      GTEST_SKIP() << "no mount namespace can be made here (needs CAP_SYS_ADMIN)";
    }
    namespaced_ = true;
    fs::create_directories(base_ + "/vol");
    harness_->setLauncher(
        {"/usr/bin/unshare", "-m", "--propagation", "private", "--", "/bin/sh", "-c",
         "mount -t tmpfs -o size=4m,mode=0755 vx-links \"$1\" && mkdir \"$1/T\" && "
         "cp -a \"$2\"/. \"$1/T\"/ && mount --bind \"$1/T\" \"$3\" && shift 3 && exec \"$@\"",
         "vx-links", base_ + "/vol", base_ + "/stage", target_});
  }

  // The five files in the linked folder, the link `L` in the root, one file
  // of the root's own; all synced. The service's items with their ids.
  std::map<std::string, int64_t> syncLinked() {
    const std::string dir = namespaced_ ? base_ + "/stage" : target_;
    for (const auto& [path, content] : kLinked) writeFile(dir + "/" + path, content);
    fs::create_directory_symlink(target_, root_ + "L");
    writeFile(root_ + "own.txt", "own");
    startHarness();
    // The root's own file, the link's folder, its two folders and five files.
    EXPECT_TRUE(waitSettled([&] { return service_->treeOf(uid_).size() == 9; })) << requestLines(0);
    return serviceIds();
  }

  // Points the link at `to` in one step (a new link renamed over it): the
  // link is never missing in between.
  void repoint(const std::string& to) {
    const std::string fresh = base_ + "/L.new";
    fs::create_directory_symlink(to, fresh);
    fs::rename(fresh, root_ + "L");
  }

  // Saves `name` in the root and waits until the service holds it and the
  // engine finished after that.
  void saveAndSettle(const std::string& name) {
    writeFile(root_ + name, "saved " + name);
    ASSERT_TRUE(waitSettled([&] { return service_->treeOf(uid_).count("/" + name) == 1; }))
        << requestLines(0);
  }

  // Another folder outside, holding a file of its own ("theirs.txt").
  std::string otherFolderWithAFile() {
    const std::string other = base_ + "/other";
    fs::create_directories(other);
    writeFile(other + "/theirs.txt", "another folder's file");
    return other;
  }
  // Points the link at `other` (from otherFolderWithAFile()) and waits
  // until its file is on the service and the engine idle after that (with
  // the downloads into the link waiting).
  void repointAndSettle(const std::string& other) {
    repoint(other);
    ASSERT_TRUE(poll([&] { return service_->treeOf(uid_).count("/L/theirs.txt") == 1; },
                     std::chrono::seconds(90)))
        << requestLines(0);
    ASSERT_TRUE(waitIdleAfter(harness_->lineCount())) << requestLines(0);
  }

  // Waits for the engine to be idle ("hub finish", or "hub partial" while
  // downloads into the link wait) after the child's line `from`.
  bool waitIdleAfter(size_t from) {
    return harness_->waitLines([&](const std::vector<std::string>& l) {
      for (size_t i = from; i < l.size(); ++i) {
        if (l[i] == "hub finish" || l[i] == "hub partial") return true;
      }
      return false;
    });
  }

  // The store's synchronised file rows (path below the root, "/a.txt", to
  // MD5); rows of tasks still under way or parked are left out. Readable
  // while the child runs.
  std::map<std::string, std::string> syncedRows() {
    DBAccessor db(harness_->storePath());
    std::map<std::string, std::string> out;
    if (db.initDB([] {}) != kQVSuccess) return out;
    db.initWithUserID(uid_, root_);
    std::vector<QVDirInfo> folders;
    std::vector<QVFileInfo> files;
    db.getLocalDirForTargetUser(uid_, true, folders, files);
    for (const auto& f : files) {
      if (f.fileSyncState == 0) out[f.fileAbsPath.substr(root_.size() - 1)] = f.fileMD5;
    }
    return out;
  }

  // The local folder with the link followed: what the link leads to listed
  // below "/L/" (read while the child runs, as its namespace sees it).
  std::map<std::string, std::string> followedTree() {
    auto tree = localRoot();
    EXPECT_EQ(tree.erase("/L"), 1u) << "the link is gone";
    tree["/L/"] = "";
    for (const auto& [path, md5] : localTree(seen(target_), "")) tree["/L" + path] = md5;
    return tree;
  }

  std::string target_;
  bool namespaced_ = false;
};

class LinkedFolderBreaks : public LinkedFolder, public ::testing::WithParamInterface<Break> {};

TEST_P(LinkedFolderBreaks, NothingIsDeletedOrWrittenAndThePutBackFolderSyncsOnWithItsIds) {
  const Break how = GetParam();
  if (how == Break::TargetDiskUnmounted) {
    onADiskOfItsOwn();
    if (IsSkipped()) return;
  }
  const auto ids = syncLinked();
  ASSERT_EQ(ids.size(), 9u);
  ASSERT_EQ(ids.count("/L/sub/deep/five.txt"), 1u);
  const std::string away = base_ + "/disk/T.away";
  const std::string empty = base_ + "/empty";
  fs::create_directories(empty);

  const auto brokenAt = std::chrono::system_clock::now();
  std::string waitsWith;
  switch (how) {
    case Break::TargetRenamedAway:
      fs::rename(target_, away);
      waitsWith = kLinkTargetMissing;
      break;
    case Break::TargetDiskUnmounted:
      ASSERT_TRUE(run(nsenter() + "umount '" + target_ + "'"));
      waitsWith = kLinkTargetEmpty;
      break;
    case Break::LinkToEmptyFolder:
      repoint(empty);
      waitsWith = kLinkTargetEmpty;
      break;
  }
  saveAndSettle("saved.txt");
  // Every item of the linked folder is on the service with its id.
  EXPECT_EQ(lostOrReplaced(ids), std::vector<std::string>{}) << requestLines(0);
  // What the link leads to now got nothing.
  if (how == Break::TargetDiskUnmounted) {
    EXPECT_EQ(localTree(seen(target_), ""), (std::map<std::string, std::string>{}));
  }
  EXPECT_EQ(localTree(empty, ""), (std::map<std::string, std::string>{}));
  // The user is told which folder waits.
  EXPECT_GE(childLogLinesSince(stringWithFormat(waitsWith.c_str(), root_ + "L/"), brokenAt), 1u);

  // Put back.
  switch (how) {
    case Break::TargetRenamedAway:
      fs::rename(away, target_);
      break;
    case Break::TargetDiskUnmounted:
      ASSERT_TRUE(run(nsenter() + "mount --bind '" + base_ + "/vol/T' '" + target_ + "'"));
      break;
    case Break::LinkToEmptyFolder:
      repoint(target_);
      break;
  }
  // Syncing goes on there: a file made in the linked folder goes up.
  writeFile(seen(target_) + "/sub/later.txt", "later");
  saveAndSettle("after.txt");
  ASSERT_TRUE(waitSettled([&] { return service_->treeOf(uid_).count("/L/sub/later.txt") == 1; }))
      << requestLines(0);
  EXPECT_EQ(lostOrReplaced(ids), std::vector<std::string>{});
  const auto local = followedTree();
  ASSERT_EQ(harness_->stop(), 0);
  EXPECT_EQ(local, service_->treeOf(uid_));
  EXPECT_EQ(local, storeTree());
  EXPECT_EQ(localTree(empty, ""), (std::map<std::string, std::string>{}));
}

INSTANTIATE_TEST_SUITE_P(Breaks, LinkedFolderBreaks,
                         ::testing::Values(Break::TargetRenamedAway, Break::TargetDiskUnmounted,
                                           Break::LinkToEmptyFolder),
                         [](const ::testing::TestParamInfo<Break>& info) {
                           std::ostringstream os;
                           PrintTo(info.param, &os);
                           return os.str();
                         });

// The link pointed at another folder holding files of its own: the two are
// merged as a first sync merges. Nothing is deleted on either side: every
// item synced through the link stays on the service with its id, the other
// folder's own file goes up, a copy of a synced file as it was (its size and
// time) is taken as synced, and nothing in the other folder is written or
// removed (what the service holds besides waits, as any download into a
// linked folder does).
TEST_F(LinkedFolder, PointedAtAnotherFolderHoldingFilesIsMerged) {
  const auto ids = syncLinked();
  ASSERT_EQ(ids.size(), 9u);
  const std::string other = otherFolderWithAFile();
  ASSERT_TRUE(run("cp -a '" + target_ + "/one.txt' '" + other + "/one.txt'"));
  const auto otherBefore = localTree(other, "");
  const auto targetBefore = localTree(target_, "");
  auto expected = service_->treeOf(uid_);
  expected["/L/theirs.txt"] = MD5String("another folder's file");

  const auto repointedAt = std::chrono::system_clock::now();
  ASSERT_NO_FATAL_FAILURE(repointAndSettle(other));
  EXPECT_GE(childLogLinesSince("merged the rows below " + root_ + "L/", repointedAt), 1u);
  ASSERT_EQ(harness_->stop(), 0);
  EXPECT_EQ(service_->treeOf(uid_), expected);
  EXPECT_EQ(lostOrReplaced(ids), std::vector<std::string>{});
  EXPECT_EQ(localTree(other, ""), otherBefore);
  EXPECT_EQ(localTree(target_, ""), targetBefore);
}

// The link pointed at another folder holding files and then back at its own:
// the first merge forgot the rows of the files the other folder lacked, so
// the second meets them as files both sides hold under one name. Each is
// the service's file (same content): it is taken as synced with its id,
// read through the link and nothing written there; none is refused as a
// name already taken, none uploaded again.
TEST_F(LinkedFolder, PointedAwayAndBackTakesItsFilesAsSyncedAgain) {
  const auto ids = syncLinked();
  ASSERT_EQ(ids.size(), 9u);
  const auto targetBefore = localTree(target_, "");
  ASSERT_NO_FATAL_FAILURE(repointAndSettle(otherFolderWithAFile()));
  const size_t backAt = service_->requests().size();
  const auto backSince = std::chrono::system_clock::now();
  repoint(target_);
  // Every synced file of the folder is in the store again (the retry of a
  // parked download comes within 20 s), as the service's file of its id.
  auto allSynced = [&] {
    const auto rows = syncedRows();
    return std::all_of(kLinked.begin(), kLinked.end(),
                       [&](const auto& f) { return rows.count("/L/" + f.first) == 1; });
  };
  EXPECT_TRUE(poll(allSynced, std::chrono::seconds(90))) << requestLines(backAt);
  EXPECT_GE(childLogLinesSince("merged the rows below " + root_ + "L/", backSince), 1u);
  ASSERT_TRUE(waitIdleAfter(harness_->lineCount())) << requestLines(backAt);
  EXPECT_EQ(lostOrReplaced(ids), std::vector<std::string>{});
  // Nothing went up again, nothing was written through the link.
  EXPECT_EQ(chunkRequests("300", backAt), std::vector<int64_t>{}) << requestLines(backAt);
  ASSERT_EQ(harness_->stop(), 0);
  EXPECT_EQ(localTree(target_, ""), targetBefore);
  const auto rows = syncedRows();
  for (const auto& [path, content] : kLinked) {
    EXPECT_EQ(rows.count("/L/" + path), 1u) << path;
    if (rows.count("/L/" + path)) {
      EXPECT_EQ(rows.at("/L/" + path), MD5String(content)) << path;
    }
  }
}

// The linked folder is watched as the rest of the sync folder is: with the
// engine idle and nothing else changing, a file saved through the link, one
// saved into the folder by its own path, and a file in a folder made there
// are each on the service within seconds.
TEST_F(LinkedFolder, ChangesBehindTheLinkGoUpAsFastAsElsewhere) {
  ASSERT_EQ(syncLinked().size(), 9u);
  // Idle, with every change seen so far looked at.
  ASSERT_NO_FATAL_FAILURE(saveAndSettle("idle.txt"));
  const size_t from = service_->requests().size();
  auto upWithin10s = [&](const std::string& path) {
    return poll([&] { return service_->treeOf(uid_).count(path) == 1; }, std::chrono::seconds(10));
  };
  writeFile(root_ + "L/through-link.txt", "saved through the link");
  EXPECT_TRUE(upWithin10s("/L/through-link.txt")) << requestLines(from);
  writeFile(target_ + "/sub/own-path.txt", "saved by its own path");
  EXPECT_TRUE(upWithin10s("/L/sub/own-path.txt")) << requestLines(from);
  fs::create_directories(target_ + "/made/later");
  writeFile(target_ + "/made/later/new.txt", "in a folder made later");
  EXPECT_TRUE(upWithin10s("/L/made/later/new.txt")) << requestLines(from);
  ASSERT_TRUE(waitSettled([&] {
    return service_->treeOf(uid_).count("/L/made/later/new.txt") == 1;
  })) << requestLines(from);
  const auto local = followedTree();
  ASSERT_EQ(harness_->stop(), 0);
  EXPECT_EQ(local, service_->treeOf(uid_));
  EXPECT_EQ(local, storeTree());
}

// The linked folder's disk unmounted while the engine is idle is noticed at
// once: the scan that follows says the link waits, with nothing else
// changing.
TEST_F(LinkedFolder, ItsDiskUnmountedIsNoticedAtOnce) {
  onADiskOfItsOwn();
  if (IsSkipped()) return;
  const auto ids = syncLinked();
  ASSERT_EQ(ids.size(), 9u);
  ASSERT_NO_FATAL_FAILURE(saveAndSettle("idle.txt"));
  const auto unmountedAt = std::chrono::system_clock::now();
  // The bind and the disk itself: its file system goes.
  ASSERT_TRUE(run(nsenter() + "umount '" + target_ + "'"));
  ASSERT_TRUE(run(nsenter() + "umount '" + base_ + "/vol'"));
  const std::string waits = stringWithFormat(kLinkTargetEmpty, root_ + "L/");
  EXPECT_TRUE(
      poll([&] { return childLogLinesSince(waits, unmountedAt) >= 1; }, std::chrono::seconds(10)));
  ASSERT_EQ(harness_->stop(), 0);
  EXPECT_EQ(lostOrReplaced(ids), std::vector<std::string>{});
}

// The link removed by the user: the folder goes on the service, as a folder
// deleted there would; what the link led to is left as it was.
TEST_F(LinkedFolder, ALinkRemovedStillDeletesTheFolderOnTheService) {
  ASSERT_EQ(syncLinked().size(), 9u);
  const auto targetBefore = localTree(target_, "");
  fs::remove(root_ + "L");
  ASSERT_TRUE(waitSettled([&] { return service_->treeOf(uid_).count("/L/") == 0; }))
      << requestLines(0);
  EXPECT_EQ(localTree(target_, ""), targetBefore);
  ASSERT_EQ(harness_->stop(), 0);
  expectTreesAgree();
  EXPECT_EQ(service_->treeOf(uid_).size(), 1u);
}

}  // namespace
}  // namespace vx::testing
