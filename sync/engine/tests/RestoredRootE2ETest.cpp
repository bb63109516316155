// A sync folder that carries the account's mark but is not the folder last
// synced (a backup made with `cp -a` put back in its place, or the path's
// link pointed at it; the folder copied to another disk) is merged as a
// first sync merges: nothing is deleted on either side, a file whose
// content differs from the service's is kept both ways, and a file that
// still matches its record is taken as synced unread. A folder moved within
// its disk is the same folder and syncs on as before. The engine runs as
// the test program in a child process against the local service.
#include <sys/stat.h>

#include <cstdio>

#include "sync/engine/tests/RootIdentityWorld.h"

namespace vx::testing {
namespace {

enum class PutBack { CopyMovedIntoPlace, LinkPointedAtCopy, FolderMovedWithinItsDisk };

struct RestoreStory {
  const char* name;
  PutBack how;
};

void PrintTo(const RestoreStory& story, std::ostream* os) { *os << story.name; }

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

class RestoredRoot : public RootIdentity {
 protected:
  // The service's files whose path begins with `start` and ends with `end`
  // other than `start` + `end` itself (conflict copies are named
  // "five(冲突<time>).txt").
  std::vector<std::string> serviceFilesLike(const std::string& start, const std::string& end) {
    std::vector<std::string> out;
    for (const auto& [path, md5] : service_->treeOf(uid_)) {
      if (path != start + end && path.starts_with(start) && path.ends_with(end)) {
        out.push_back(path);
      }
    }
    return out;
  }
};

class RestoredRootStories : public RestoredRoot,
                            public ::testing::WithParamInterface<RestoreStory> {};

TEST_P(RestoredRootStories, NothingMadeOrChangedSinceTheCopyIsLost) {
  const RestoreStory story = GetParam();
  const bool linked = story.how != PutBack::CopyMovedIntoPlace;
  // The folder itself: at the root's path, or behind a link there.
  const std::string real = linked ? base_ + "/disk/VexaDrive" : base_ + "/root";
  fs::create_directories(base_ + "/disk");
  if (linked) {
    fs::remove_all(base_ + "/root");
    fs::create_directories(real);
    fs::create_directory_symlink(real, base_ + "/root");
  }
  syncSix();
  const std::string copy = base_ + "/disk/backup";
  if (story.how != PutBack::FolderMovedWithinItsDisk) {
    ASSERT_TRUE(shell("cp -a '" + real + "' '" + copy + "'"));
  }
  // Made after the copy, all synced: a file of the user, one of the other
  // device, and the other device's newer version of a shared file.
  writeFile(real + "/a/mine.txt", "made here after the copy");
  ASSERT_NE(service_->putFileAt(uid_, "/b/theirs.txt", "made elsewhere after the copy"), 0);
  ASSERT_NE(service_->putFileAt(uid_, "/five.txt", "five, newer"), 0);
  ASSERT_TRUE(waitSettled([&] {
    return service_->treeOf(uid_).count("/a/mine.txt") == 1 &&
           readFile(real + "/b/theirs.txt") == "made elsewhere after the copy" &&
           readFile(real + "/five.txt") == "five, newer";
  })) << requestLines(0);
  const auto synced = service_->treeOf(uid_);
  const auto ids = serviceIds();
  ASSERT_EQ(harness_->stop(), 0);

  switch (story.how) {
    case PutBack::CopyMovedIntoPlace:
      fs::rename(real, base_ + "/disk/old");
      fs::rename(copy, real);
      break;
    case PutBack::LinkPointedAtCopy:
      fs::remove(base_ + "/root");
      fs::create_directory_symlink(copy, base_ + "/root");
      break;
    case PutBack::FolderMovedWithinItsDisk:
      // The user deletes a file meanwhile: the folder syncs on as before,
      // so the deletion reaches the service.
      fs::remove(real + "/six.txt");
      fs::rename(real, base_ + "/disk/Moved");
      fs::remove(base_ + "/root");
      fs::create_directory_symlink(base_ + "/disk/Moved", base_ + "/root");
      break;
  }
  startHarness();
  auto expected = synced;
  if (story.how == PutBack::FolderMovedWithinItsDisk) {
    expected.erase("/six.txt");
    ASSERT_TRUE(waitSettled([&] { return service_->treeOf(uid_) == expected; })) << requestLines(0);
  } else {
    ASSERT_TRUE(waitSettled([&] { return serviceFilesLike("/five(", ").txt").size() == 1; }))
        << requestLines(0);
  }
  EXPECT_FALSE(hasLine(harness_->lines(), "hub root-missing"));
  ASSERT_EQ(harness_->stop(), 0);
  expectTreesAgree();
  auto now = service_->treeOf(uid_);
  // Everything made or changed since the copy is on the service with its
  // identifier; the copy's older version is kept as a conflict copy.
  EXPECT_EQ(now["/five.txt"], MD5String("five, newer"));
  EXPECT_EQ(now["/a/mine.txt"], MD5String("made here after the copy"));
  EXPECT_EQ(now["/b/theirs.txt"], MD5String("made elsewhere after the copy"));
  if (story.how == PutBack::FolderMovedWithinItsDisk) {
    EXPECT_EQ(now, expected);
    auto kept = ids;
    kept.erase("/six.txt");
    EXPECT_EQ(lostOrReplaced(kept), std::vector<std::string>{});
    return;
  }
  EXPECT_EQ(lostOrReplaced(ids), std::vector<std::string>{});
  const auto conflicts = serviceFilesLike("/five(", ").txt");
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(now[conflicts.front()], MD5String("five"));
  now.erase(conflicts.front());
  EXPECT_EQ(now, synced);
}

INSTANTIATE_TEST_SUITE_P(
    Stories, RestoredRootStories,
    ::testing::Values(RestoreStory{"CopyMovedIntoPlace", PutBack::CopyMovedIntoPlace},
                      RestoreStory{"LinkPointedAtCopy", PutBack::LinkPointedAtCopy},
                      RestoreStory{"FolderMovedWithinItsDisk", PutBack::FolderMovedWithinItsDisk}),
    [](const ::testing::TestParamInfo<RestoreStory>& info) {
      return std::string(info.param.name);
    });

// The folder copied to another disk with `cp -a` (a tmpfs mounted in the
// child's own mount namespace, where every read of a file marks its access
// time) and the path's link pointed at the copy: merged, with no file read
// and nothing sent.
TEST_F(RestoredRoot, CopiedToAnotherDiskIsMergedUnread) {
  if (!shell("unshare -m --propagation private true >/dev/null 2>&1")) {
    GTEST_SKIP() << "no mount namespace can be made here (needs CAP_SYS_ADMIN)";
  }
  const std::string real = base_ + "/disk/VexaDrive";
  const std::string second = base_ + "/second-disk";
  fs::remove_all(base_ + "/root");
  fs::create_directories(real);
  fs::create_directories(second);
  fs::create_directory_symlink(real, base_ + "/root");
  syncSix();
  const auto synced = service_->treeOf(uid_);
  const auto ids = serviceIds();
  ASSERT_EQ(harness_->stop(), 0);
  // An access time no read leaves behind, copied along by `cp -a`.
  ASSERT_TRUE(shell("find '" + real + "' -type f -exec touch -a -d '2001-01-01 00:00:00' {} +"));
  fs::remove(base_ + "/root");
  fs::create_directory_symlink(second, base_ + "/root");
  harness_->setLauncher({"/usr/bin/unshare", "-m", "--propagation", "private", "--", "/bin/sh",
                         "-c",
                         "mount -t tmpfs -o size=64m,mode=0755,strictatime vx-second \"$1\" && "
                         "cp -a \"$2\"/. \"$1\"/ && shift 2 && exec \"$@\"",
                         "vx-copy", second, real});
  const size_t from = service_->requests().size();
  const auto started = std::chrono::system_clock::now();
  startHarness();
  ASSERT_TRUE(harness_->waitLine("hub finish")) << requestLines(0);
  const std::string seen = "/proc/" + std::to_string(harness_->pid()) + "/root" + second;
  for (const auto& [path, content] : kSynced) {
    struct stat st {};
    ASSERT_EQ(::stat((seen + "/" + path).c_str(), &st), 0) << path;
    EXPECT_LT(st.st_atim.tv_sec, 1000000000 + 86400 * 365) << path << " was read";
  }
  EXPECT_EQ(localTree(seen), synced);
  EXPECT_FALSE(hasLine(harness_->lines(), "hub root-missing"));
  ASSERT_EQ(harness_->stop(), 0);
  // Merged, not trusted: the merge ran and found every file as recorded.
  EXPECT_GE(childLogLinesSince("merged the rows below", started), 1u);
  EXPECT_EQ(chunkRequests("300", from), std::vector<int64_t>{});
  EXPECT_EQ(service_->treeOf(uid_), synced);
  EXPECT_EQ(lostOrReplaced(ids), std::vector<std::string>{});
  EXPECT_EQ(storeTree(), synced);
}

// A folder that could not take the mark at its start, on a disk that keeps
// no birth times (ext4 with 128-byte inodes): another such disk put on the
// same loop device while the engine runs has the same device number and
// the same inode at its top; only its file system's id tells it apart. It
// is missing: nothing is deleted on the service, nothing of it uploaded,
// no mark written into it.
class NoBirthTimeDiskSwap : public UnmarkableWorld {
 protected:
  Unmarkable trigger() const override { return Unmarkable::Immutable; }
  void TearDown() override {
    harness_.reset();
    if (!device_.empty()) (void)run("losetup -d '" + device_ + "' 2>/dev/null");
    UnmarkableWorld::TearDown();
  }
  bool makeDisk(const std::string& image, const std::string& content) {
    return run("truncate -s 32M '" + image + "' && mkfs.ext4 -q -F -I 128 " +
               (content.empty() ? std::string() : "-d '" + content + "' ") + "'" + image +
               "' >/dev/null 2>&1");
  }
  std::string device_;
};

TEST_F(NoBirthTimeDiskSwap, AnotherDiskOnTheSameDeviceIsMissing) {
  if (!run("command -v mkfs.ext4 >/dev/null && command -v losetup >/dev/null")) {
    GTEST_SKIP() << "mkfs.ext4 or losetup is not available";
  }
  const std::string first = base_ + "/first.img";
  const std::string other = base_ + "/other.img";
  fs::create_directories(base_ + "/other-content");
  writeFile(base_ + "/other-content/not-ours.txt", "another disk's file");
  if (!makeDisk(first, "") || !makeDisk(other, base_ + "/other-content")) {
    GTEST_SKIP() << "no ext4 image can be made here";
  }
  std::string device;
  if (FILE* p = ::popen(("losetup --find --show '" + first + "' 2>/dev/null").c_str(), "r")) {
    char buf[128] = {};
    if (std::fgets(buf, sizeof buf, p)) device = buf;
    ::pclose(p);
  }
  while (!device.empty() && device.back() == '\n') device.pop_back();
  if (device.empty()) GTEST_SKIP() << "no loop device can be set up here";
  device_ = device;

  // Six files synced in a plain folder; then, as after an upgrade (no mark
  // kept), the same content on the first disk, mounted at the root and
  // made immutable, so the mark cannot be written.
  const auto before = syncSix();
  ASSERT_EQ(before.size(), 8u);
  ASSERT_EQ(harness_->stop(), 0);
  ASSERT_TRUE(harness_->writeStore("delete from nd_root_marks"));
  fs::remove(root_ + kRootMarkFileName);
  disk_ = base_ + "/content";
  fs::rename(base_ + "/root", disk_);
  fs::create_directory(base_ + "/root");
  harness_->setLauncher(
      {"/usr/bin/unshare", "-m", "--propagation", "private", "--", "/bin/sh", "-c",
       "mount \"$1\" \"$2\" && cp -a \"$3\"/. \"$2\"/ && rm -rf \"$2/lost+found\" "
       "&& chattr +i \"$2\" && shift 3 && exec \"$@\"",
       "vx-first", device, root_, disk_});
  startHarness();
  ASSERT_TRUE(harness_->waitLine("hub finish")) << requestLines(0);
  ASSERT_FALSE(readRootMark(seen(root_)).has_value());
  struct stat was {};
  ASSERT_EQ(::stat(seen(root_).c_str(), &was), 0);

  // The first disk goes; the other one comes on the same loop device.
  if (!run(nsenter() + "sh -c \"chattr -i '" + root_ + "' && umount '" + root_ +
           "' && losetup -d '" + device + "' && losetup '" + device + "' '" + other +
           "' && mount '" + device + "' '" + root_ + "'\"")) {
    GTEST_SKIP() << "the disk could not be swapped on the same loop device";
  }
  struct stat now {};
  ASSERT_EQ(::stat(seen(root_).c_str(), &now), 0);
  if (now.st_dev != was.st_dev || now.st_ino != was.st_ino) {
    GTEST_SKIP() << "the other disk did not come with the same device and inode";
  }
  // A change from another device is what the engine looks at next.
  ASSERT_NE(service_->putFileAt(uid_, "/a/elsewhere.txt", "another device"), 0);
  ASSERT_TRUE(waitRootMissing()) << requestLines(0);
  auto kept = before;
  kept["/a/elsewhere.txt"] = MD5String("another device");
  expectServiceKept(kept);
  EXPECT_FALSE(readRootMark(seen(root_)).has_value());
  EXPECT_EQ(localTree(seen(root_)),
            (std::map<std::string, std::string>{
                {"/lost+found/", ""}, {"/not-ours.txt", MD5String("another disk's file")}}));
  ASSERT_EQ(harness_->stop(), 0);
}

}  // namespace
}  // namespace vx::testing
