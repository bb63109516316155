// A disk that comes back under another device number is the same disk: the
// sync folder, or a folder a link inside it leads to, on an xfs disk (whose
// statfs id follows the device number), an NTFS disk through ntfs-3g or a
// bindfs mount (FUSE: no statfs id at all). With the engine stopped the
// user deletes a file and a folder and edits a file, the other device
// deletes a file (in the linked story one outside the link), and the disk
// is attached again under another number (the image on another loop
// device; bindfs mounted anew while the old mount still holds its number).
// At the start nothing is merged: the deletions go both ways, the edit goes
// up as the file's next version keeping its id, no conflict copy is made.
// The engine runs as the test program in a child process against the local
// service, in a mount namespace the test keeps for the story (a process
// holding it), where the disk is mounted.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>

#include "sync/engine/tests/RootIdentityWorld.h"

namespace vx::testing {
namespace {

enum class Disk { Xfs, Ntfs, Bindfs };

struct ReplugStory {
  const char* name;
  Disk disk;
  bool linked;  // the disk holds a folder a link in the sync folder leads to
};

void PrintTo(const ReplugStory& story, std::ostream* os) { *os << story.name; }

bool onHost(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string shellWord(const std::string& s) { return "'" + s + "'"; }

// The first line `command` prints, without its newline.
std::string firstLineOf(const std::string& command) {
  std::string line;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256] = {};
    if (std::fgets(buf, sizeof buf, p)) line = buf;
    ::pclose(p);
  }
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

class Replug : public RootIdentity, public ::testing::WithParamInterface<ReplugStory> {
 protected:
  void SetUp() override {
    RootIdentity::SetUp();
    if (HasFatalFailure()) return;
    const Disk disk = GetParam().disk;
    const char* tool = disk == Disk::Xfs ? "mkfs.xfs" : disk == Disk::Ntfs ? "ntfs-3g" : "bindfs";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (mounts and loop devices)";
    if (!onHost(std::string("command -v ") + tool +
                " >/dev/null && command -v losetup >/dev/null")) {
      GTEST_SKIP() << tool << " or losetup is not installed";
    }
    // The holder is this process's child, so its number stays its own
    // until it is waited for.
    char unshare[] = "unshare";
    char m[] = "-m";
    char propagation[] = "--propagation";
    char priv[] = "private";
    char sleep[] = "sleep";
    char seconds[] = "600";
    char* argv[] = {unshare, m, propagation, priv, sleep, seconds, nullptr};
    if (::posix_spawnp(&holder_, "unshare", nullptr, nullptr, argv, environ) != 0) holder_ = -1;
    // Its namespace is made and private once it runs `sleep`.
    const bool ready =
        holder_ > 0 &&
        poll([&] { return readFile("/proc/" + std::to_string(holder_) + "/comm") == "sleep\n"; },
             std::chrono::seconds(10));
    if (!ready || !inSpace("true")) {
      GTEST_SKIP() << "no mount namespace can be made here (needs CAP_SYS_ADMIN)";
    }
    harness_->setLauncher({"/usr/bin/nsenter", "-t", std::to_string(holder_), "-m", "--"});
    mnt_ = GetParam().linked ? base_ + "/disk" : root_;
    fs::create_directories(mnt_);
    image_ = base_ + "/disk.img";
    std::string made;
    switch (disk) {
      case Disk::Xfs:
        made = "truncate -s 300M " + shellWord(image_) + " && mkfs.xfs -q -f " + shellWord(image_);
        break;
      case Disk::Ntfs:
        made = "truncate -s 16M " + shellWord(image_) + " && mkntfs -q -F -Q " + shellWord(image_);
        break;
      case Disk::Bindfs:
        made = "mkdir -p " + shellWord(base_ + "/src");
        break;
    }
    if (!onHost(made + " >/dev/null 2>&1")) GTEST_SKIP() << "the disk cannot be made here";
    if (!plugIn()) GTEST_SKIP() << "the disk cannot be mounted here";
  }
  void TearDown() override {
    harness_.reset();
    if (holder_ > 0) {
      (void)inSpace("umount -l " + shellWord(mnt_) + " 2>/dev/null; umount -l " +
                    shellWord(base_ + "/next") + " 2>/dev/null; true");
      ::kill(holder_, SIGKILL);
      ::waitpid(holder_, nullptr, 0);
    }
    for (const auto& d : devices_) (void)onHost("losetup -d " + shellWord(d) + " 2>/dev/null");
    RootIdentity::TearDown();
  }

  // Runs `script` in the story's mount namespace.
  bool inSpace(const std::string& script) {
    return onHost("nsenter -t " + std::to_string(holder_) + " -m -- sh -c " + shellWord(script));
  }
  // A path as the namespace sees it.
  std::string seen(const std::string& path) const {
    return "/proc/" + std::to_string(holder_) + "/root" + path;
  }
  dev_t deviceOf(const std::string& path) const {
    struct stat st {};
    return ::stat(seen(path).c_str(), &st) == 0 ? st.st_dev : 0;
  }

  // Mounts the disk at `mnt_`: the image on a loop device of its own (any
  // device attached before stays attached, so the number is another one),
  // or bindfs.
  bool plugIn() {
    if (GetParam().disk == Disk::Bindfs) {
      return inSpace("bindfs " + shellWord(base_ + "/src") + " " + shellWord(mnt_));
    }
    const std::string device =
        firstLineOf("losetup --find --show " + shellWord(image_) + " 2>/dev/null");
    if (device.empty()) return false;
    devices_.push_back(device);
    const std::string mount = GetParam().disk == Disk::Xfs ? "mount " : "ntfs-3g ";
    return inSpace(mount + shellWord(device) + " " + shellWord(mnt_));
  }
  // The disk goes and comes back under another device number. bindfs is
  // mounted anew beside the old mount, which holds its number until then,
  // and moved into its place.
  void replug() {
    const dev_t before = deviceOf(mnt_);
    if (GetParam().disk == Disk::Bindfs) {
      const std::string next = base_ + "/next";
      ASSERT_TRUE(inSpace("mkdir -p " + shellWord(next) + " && bindfs " +
                          shellWord(base_ + "/src") + " " + shellWord(next) + " && umount " +
                          shellWord(mnt_) + " && mount --move " + shellWord(next) + " " +
                          shellWord(mnt_)));
    } else {
      ASSERT_TRUE(inSpace("umount " + shellWord(mnt_)));
      ASSERT_TRUE(plugIn());
    }
    ASSERT_NE(deviceOf(mnt_), before) << "the disk came back under the same device number";
  }

  pid_t holder_ = -1;                 // the process holding the story's mount namespace
  std::string mnt_;                   // where the disk is mounted
  std::string image_;                 // the disk's image (xfs, NTFS)
  std::vector<std::string> devices_;  // the loop devices attached
};

TEST_P(Replug, TheDiskComesBackUnderAnotherNumberAndSyncsOnWithoutAMerge) {
  const bool linked = GetParam().linked;
  // The synced folder on the disk: the sync folder itself, or `L` in it.
  const std::string in = linked ? "/L" : "";
  const std::string dir = seen(mnt_);
  for (const auto& [path, content] :
       std::vector<std::pair<std::string, std::string>>{{"a/one.txt", "one"},
                                                        {"a/two.txt", "two"},
                                                        {"b/three.txt", "three"},
                                                        {"five.txt", "five"},
                                                        {"six.txt", "six"}}) {
    writeFile(dir + "/" + path, content);
  }
  if (linked) {
    fs::create_directory_symlink(mnt_, root_ + "L");
    writeFile(root_ + "own.txt", "own");
  }
  startHarness();
  const size_t items = linked ? 9 : 7;
  ASSERT_TRUE(waitSettled([&] { return service_->treeOf(uid_).size() == items; }))
      << requestLines(0);
  const auto synced = service_->treeOf(uid_);
  const auto ids = serviceIds();
  ASSERT_EQ(harness_->stop(), 0);

  // Meanwhile: the user deletes a file and a folder and edits a file, the
  // other device deletes a file; the disk comes back under another number.
  fs::remove(dir + "/five.txt");
  fs::remove_all(dir + "/b");
  writeFile(dir + "/a/one.txt", "one, edited while stopped");
  // (Outside the link in the linked story: nothing is deleted through a
  // link.)
  const std::string theirs = linked ? "/own.txt" : "/six.txt";
  ASSERT_TRUE(service_->removeAt(uid_, theirs));
  ASSERT_NO_FATAL_FAILURE(replug());

  auto expected = synced;
  for (const auto* gone : {"/five.txt", "/b/", "/b/three.txt"}) expected.erase(in + gone);
  expected.erase(theirs);
  expected[in + "/a/one.txt"] = MD5String("one, edited while stopped");
  const auto startedAt = std::chrono::system_clock::now();
  startHarness();
  ASSERT_TRUE(waitSettled([&] { return service_->treeOf(uid_) == expected; })) << requestLines(0);
  // The local folder with the link followed, as the namespace sees it.
  auto local = localTree(linked ? seen(root_) : dir);
  if (linked) {
    local.erase("/L");
    local["/L/"] = "";
    for (const auto& [path, md5] : localTree(dir, "")) local["/L" + path] = md5;
  }
  ASSERT_EQ(harness_->stop(), 0);
  EXPECT_EQ(childLogLinesSince("merged the rows below", startedAt), 0u);
  EXPECT_EQ(local, expected);
  EXPECT_EQ(storeTree(), expected);
  // Every item left keeps its id, the edited file included.
  auto kept = ids;
  for (const auto& [path, id] : ids) {
    if (!expected.count(path)) kept.erase(path);
  }
  EXPECT_EQ(lostOrReplaced(kept), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Stories, Replug,
                         ::testing::Values(ReplugStory{"SyncFolderOnXfs", Disk::Xfs, false},
                                           ReplugStory{"SyncFolderOnNtfs", Disk::Ntfs, false},
                                           ReplugStory{"SyncFolderOnBindfs", Disk::Bindfs, false},
                                           ReplugStory{"LinkedFolderOnXfs", Disk::Xfs, true},
                                           ReplugStory{"LinkedFolderOnBindfs", Disk::Bindfs, true}),
                         [](const ::testing::TestParamInfo<ReplugStory>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vx::testing
