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
#include <sys/inotify.h>
#include <unistd.h>

#include "foundation/base/FileDigest.h"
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

// Counts the opens of the items of one folder by name, from its making on:
// the kernel notes every open, whoever makes it (holding an item without
// opening it, O_PATH, is none). Closes are watched too, so that two opens
// in a row are never merged into one event.
class OpenCounter {
 public:
  explicit OpenCounter(const std::string& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CLOSE) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~OpenCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenCounter(const OpenCounter&) = delete;
  OpenCounter& operator=(const OpenCounter&) = delete;
  bool watching() const { return fd_ >= 0; }
  size_t opens(const std::string& name) {
    alignas(struct inotify_event) char buf[8192];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
        if (e->len > 0 && (e->mask & IN_OPEN)) ++opens_[e->name];
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
      }
    }
    return opens_[name];
  }

 private:
  int fd_;
  std::map<std::string, size_t> opens_;
};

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

  // Waits for the engine to end "partial" after the child's line `from`
  // with the warning line `warning` ("warning TEXT") just before.
  bool waitPartialWith(const std::string& warning, size_t from) {
    return harness_->waitLines([&](const std::vector<std::string>& l) {
      for (size_t i = std::max<size_t>(from, 1); i < l.size(); ++i) {
        if (l[i] == "hub partial" && l[i - 1] == warning) return true;
      }
      return false;
    });
  }
  // How many of the child's lines after the first `from` are `line`.
  size_t linesSince(size_t from, const std::string& line) {
    const auto l = harness_->lines();
    return static_cast<size_t>(std::count(
        l.begin() + static_cast<std::ptrdiff_t>(std::min(from, l.size())), l.end(), line));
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

  // The local folder with the link followed: what the link leads to
  // (`behind`, else the target) listed below "/L/" (read while the child
  // runs, as its namespace sees it).
  std::map<std::string, std::string> followedTree(const std::string& behind = {}) {
    auto tree = localRoot();
    EXPECT_EQ(tree.erase("/L"), 1u) << "the link is gone";
    tree["/L/"] = "";
    for (const auto& [path, md5] : localTree(behind.empty() ? seen(target_) : behind, "")) {
      tree["/L" + path] = md5;
    }
    return tree;
  }
  // A copy of the target (`cp -a`: the same sizes and times) at other/.
  std::string copyOfTarget() {
    const std::string other = base_ + "/other";
    EXPECT_TRUE(run("cp -a '" + target_ + "' '" + other + "'"));
    return other;
  }
  // How many requests of `command` the service logged from `from` on.
  size_t requestsOf(const std::string& command, size_t from) {
    const auto log = service_->requests();
    size_t n = 0;
    for (size_t i = from; i < log.size(); ++i) n += log[i].command() == command;
    return n;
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
  // An unrelated save goes up, and the link's warning stays on: the engine
  // ends "partial" with it, never "finish", while the link waits.
  // (The scan that sends it up is the one that finds the link waiting.)
  writeFile(root_ + "saved.txt", "saved saved.txt");
  ASSERT_TRUE(poll([&] { return service_->treeOf(uid_).count("/saved.txt") == 1; },
                   std::chrono::seconds(90)))
      << requestLines(0);
  const size_t upLine = harness_->lineCount();
  const std::string warning = "warning " + stringWithFormat(waitsWith.c_str(), root_ + "L/");
  EXPECT_TRUE(waitPartialWith(warning, upLine)) << requestLines(0);
  EXPECT_EQ(linesSince(upLine, "hub finish"), 0u);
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

enum class When { Stopped, Running };

class LinkedFolderRepointed : public LinkedFolder, public ::testing::WithParamInterface<When> {};

// The link pointed at another folder holding a file of a synced name with
// other content of the same size (the engine stopped, or running), the
// rest as synced: nothing can be written behind the link, so that file
// goes up as the next version of the service's file (same id, the replaced
// version kept in its history), read once, and the engine finishes.
// Nothing is written into either folder.
TEST_P(LinkedFolderRepointed, AFileOfOtherContentBehindItGoesUpAsTheNextVersion) {
  const auto ids = syncLinked();
  ASSERT_EQ(ids.size(), 9u);
  const bool stopped = GetParam() == When::Stopped;
  if (stopped) {
    ASSERT_EQ(harness_->stop(), 0);
  }
  const std::string other = copyOfTarget();
  writeFile(other + "/one.txt", "uno");
  const auto targetBefore = localTree(target_, "");
  const auto otherBefore = localTree(other, "");
  OpenCounter opens(other);
  ASSERT_TRUE(opens.watching());

  repoint(other);
  if (stopped) startHarness();
  const int64_t id = ids.at("/L/one.txt");
  ASSERT_TRUE(waitSettled(
      [&] {
        const auto tree = service_->treeOf(uid_);
        const auto it = tree.find("/L/one.txt");
        return it != tree.end() && it->second == MD5String("uno");
      },
      std::chrono::seconds(60)))
      << requestLines(0);
  EXPECT_LE(opens.opens("one.txt"), 1u);
  EXPECT_EQ(lostOrReplaced(ids), std::vector<std::string>{});
  EXPECT_EQ(service_->fileContent(uid_, id), std::optional<std::string>("uno"));
  EXPECT_EQ(service_->fileContent(uid_, id, 1), std::optional<std::string>("one"));
  const auto local = followedTree(other);
  ASSERT_EQ(harness_->stop(), 0);
  EXPECT_EQ(local, service_->treeOf(uid_));
  EXPECT_EQ(local, storeTree());
  EXPECT_EQ(localTree(target_, ""), targetBefore);
  EXPECT_EQ(localTree(other, ""), otherBefore);
}

INSTANTIATE_TEST_SUITE_P(When, LinkedFolderRepointed,
                         ::testing::Values(When::Stopped, When::Running),
                         [](const ::testing::TestParamInfo<When>& info) {
                           return std::string(info.param == When::Stopped ? "Stopped" : "Running");
                         });

// The link pointed at another folder where a pipe stands at a synced
// file's name, and a file added by another device meanwhile: neither can
// be placed through the link. The pipe is never opened, nothing is
// fetched, and the engine ends "partial" with the download's word that it
// waits for the link; nothing is deleted on either side.
TEST_F(LinkedFolder, DownloadsThatWouldGoThroughItWaitForItAndNoPipeIsOpened) {
  const auto ids = syncLinked();
  ASSERT_EQ(ids.size(), 9u);
  ASSERT_EQ(harness_->stop(), 0);
  const std::string other = copyOfTarget();
  fs::remove(other + "/two.txt");
  auto otherBefore = localTree(other, "");
  ASSERT_EQ(::mkfifo((other + "/two.txt").c_str(), 0600), 0);
  ASSERT_NE(service_->putFileAt(uid_, "/L/added.txt", "added by another device"), 0);
  const auto targetBefore = localTree(target_, "");
  OpenCounter opens(other);
  ASSERT_TRUE(opens.watching());

  repoint(other);
  const size_t from = service_->requests().size();
  startHarness();
  const std::string link = root_ + "L/";
  const std::string waits[] = {
      "warning " + stringWithFormat(kLinkDownloadWaits, std::string("two.txt"), link),
      "warning " + stringWithFormat(kLinkDownloadWaits, std::string("added.txt"), link)};
  EXPECT_TRUE(harness_->waitLines([&](const std::vector<std::string>& l) {
    for (size_t i = 1; i < l.size(); ++i) {
      if (l[i] == "hub partial" && (l[i - 1] == waits[0] || l[i - 1] == waits[1])) return true;
    }
    return false;
  })) << requestLines(from);
  EXPECT_EQ(opens.opens("two.txt"), 0u);
  EXPECT_EQ(requestsOf("1200", from), 0u) << requestLines(from);
  EXPECT_EQ(lostOrReplaced(ids), std::vector<std::string>{});
  EXPECT_EQ(service_->treeOf(uid_).count("/L/added.txt"), 1u);
  ASSERT_EQ(harness_->stop(), 0);
  EXPECT_EQ(localTree(target_, ""), targetBefore);
  struct stat st {};
  ASSERT_EQ(::lstat((other + "/two.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  fs::remove(other + "/two.txt");
  EXPECT_EQ(localTree(other, ""), otherBefore);
}

// A new version from the other device of a file below the link cannot
// replace the file behind it: nothing is fetched, the file behind the link
// is left as it is, and the engine ends "partial" with the word that the
// file waits for the link (never "访问被拒绝"). A file behind the link that
// already holds the new content is taken as synced without a transfer.
TEST_F(LinkedFolder, ANewVersionBelowItWaitsForItWithoutAFetch) {
  const auto ids = syncLinked();
  ASSERT_EQ(ids.size(), 9u);
  const auto targetBefore = localTree(target_, "");
  const size_t from = service_->requests().size();
  ASSERT_NE(service_->putFileAt(uid_, "/L/one.txt", "the other device's one"), 0);
  const std::string wait =
      "warning " + stringWithFormat(kLinkDownloadWaits, std::string("one.txt"), root_ + "L/");
  EXPECT_TRUE(harness_->waitLines([&](const std::vector<std::string>& l) {
    for (size_t i = 1; i < l.size(); ++i) {
      if (l[i] == "hub partial" && l[i - 1] == wait) return true;
    }
    return false;
  })) << requestLines(from);
  EXPECT_EQ(requestsOf("1200", from), 0u) << requestLines(from);
  EXPECT_EQ(localTree(target_, ""), targetBefore);

  // The same content saved behind the link: synced, nothing fetched, at
  // the parked download's next look.
  writeFile(target_ + "/one.txt", "the other device's one");
  ASSERT_TRUE(waitSettled([] { return true; })) << requestLines(from);
  EXPECT_EQ(requestsOf("1200", from), 0u) << requestLines(from);
  EXPECT_EQ(lostOrReplaced(ids), std::vector<std::string>{});
  EXPECT_EQ(service_->fileContent(uid_, ids.at("/L/one.txt")),
            std::optional<std::string>("the other device's one"));
  const auto local = followedTree(target_);
  ASSERT_EQ(harness_->stop(), 0);
  EXPECT_EQ(local, service_->treeOf(uid_));
  EXPECT_EQ(local, storeTree());
}

// A sign-in starts with an empty index: the service's folders and files
// are taken again from what stands in the sync folder. The link and the
// folders behind it are that folder: nothing is set aside, nothing is
// written through the link, nothing goes up again under another name, and
// every item keeps its id.
TEST_F(LinkedFolder, SigningInAgainTakesTheLinkedFolderAsItIs) {
  const auto ids = syncLinked();
  ASSERT_EQ(ids.size(), 9u);
  ASSERT_EQ(harness_->stop(), 0);
  const auto targetBefore = localTree(target_, "");
  const auto serviceBefore = service_->treeOf(uid_);
  ASSERT_TRUE(harness_->writeStore(
      "delete from nd_directories; delete from nd_files; delete from nd_files_parts"));
  const size_t from = service_->requests().size();
  startHarness();
  ASSERT_TRUE(waitSettled([] { return true; })) << requestLines(from);
  EXPECT_EQ(requestsOf("1200", from), 0u) << requestLines(from);
  EXPECT_EQ(lostOrReplaced(ids), std::vector<std::string>{});
  EXPECT_EQ(service_->treeOf(uid_), serviceBefore);
  EXPECT_EQ(localTree(target_, ""), targetBefore);
  struct stat st {};
  ASSERT_EQ(::lstat((root_ + "L").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  const auto local = followedTree();
  ASSERT_EQ(harness_->stop(), 0);
  EXPECT_EQ(local, serviceBefore);
  EXPECT_EQ(local, storeTree());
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
