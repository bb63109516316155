#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/base/DiskIdentity.h"

namespace vx {
namespace {

// How two identities compare: a kept one (no device number) against one
// of this run, another disk, two device numbers within one run, an older
// kept one without the file system's lasting id, inodes given again
// without birth times.
TEST(DiskIdentityTest, SamenessIsProvenOnlyByFileSystemInodeAndBirthTime) {
  struct Case {
    const char* label;
    DiskIdentity a;
    DiskIdentity b;
    Sameness want;
  };
  const Case cases[] = {
      {"identical", {1, 2, 3, 4}, {1, 2, 3, 4}, Sameness::Same},
      {"kept form against this run", {1, 0, 3, 4}, {1, 2, 3, 4}, Sameness::Same},
      {"two device numbers within one run: two disks",
       {1, 9, 3, 4},
       {1, 2, 3, 4},
       Sameness::Different},
      {"another disk on the same device", {5, 2, 3, 4}, {1, 2, 3, 4}, Sameness::Different},
      {"another disk, no birth times", {5, 2, 3, 0}, {1, 2, 3, 0}, Sameness::Different},
      {"no lasting id on one side, one run: device compared",
       {0, 2, 3, 4},
       {1, 2, 3, 4},
       Sameness::Same},
      {"no lasting id on one side, other device in one run",
       {0, 7, 3, 4},
       {1, 2, 3, 4},
       Sameness::Different},
      {"nothing to compare file systems by: the birth time decides",
       {0, 0, 3, 4},
       {1, 2, 3, 4},
       Sameness::Same},
      {"another inode", {1, 2, 8, 4}, {1, 2, 3, 4}, Sameness::Different},
      {"another birth time: the inode given again",
       {1, 2, 3, 6},
       {1, 2, 3, 4},
       Sameness::Different},
      {"no birth time on one side", {1, 2, 3, 0}, {1, 2, 3, 4}, Sameness::CannotTell},
      {"no birth times at all", {1, 2, 3, 0}, {1, 2, 3, 0}, Sameness::CannotTell},
      {"nothing known", {}, {1, 2, 3, 4}, Sameness::CannotTell},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareIdentities(c.a, c.b), c.want) << c.label;
    EXPECT_EQ(compareIdentities(c.b, c.a), c.want) << c.label << " (swapped)";
  }
}

// A folder seen in one run, kept (keptForm()) and compared in a later run
// with what is at its place then: a disk that comes back under another
// device number (xfs on another loop device, a FUSE disk mounted again) is
// the same disk, a copy is another folder, and an identity an older
// version kept (no lasting id) is never told another folder by anything a
// replug may change.
TEST(DiskIdentityTest, AKeptIdentityIsToldApartOnlyByWhatSurvivesAReplug) {
  struct Case {
    const char* label;
    DiskIdentity before;  // as seen in the earlier run
    DiskIdentity after;   // as seen now
    Sameness want;
  };
  const uint64_t xfs = 0x5a5a;
  const Case cases[] = {
      {"xfs attached on another loop device",
       {xfs, 0x700, 128, 42},
       {xfs, 0x701, 128, 42},
       Sameness::Same},
      {"xfs whose id cannot be read now",
       {xfs, 0x700, 128, 42},
       {0, 0x701, 128, 42},
       Sameness::Same},
      {"FUSE disk mounted again (no id, no birth times)",
       {0, 41, 5, 0},
       {0, 43, 5, 0},
       Sameness::CannotTell},
      {"FUSE disk numbering its inodes anew", {0, 41, 5, 0}, {0, 43, 9, 0}, Sameness::CannotTell},
      {"NTFS disk on another loop device",
       {7, 0x700, 5, 0},
       {7, 0x701, 5, 0},
       Sameness::CannotTell},
      {"NTFS copy on another disk", {7, 0x700, 5, 0}, {8, 0x701, 5, 0}, Sameness::Different},
      {"NTFS copy on the same disk", {7, 0x700, 5, 0}, {7, 0x701, 64, 0}, Sameness::Different},
      {"copy put back on the same disk",
       {xfs, 0x700, 128, 42},
       {xfs, 0x701, 131, 77},
       Sameness::Different},
      {"copy on a disk whose id cannot be read",
       {0, 41, 128, 42},
       {0, 43, 131, 77},
       Sameness::Different},
      {"copy on another disk",
       {xfs, 0x700, 128, 42},
       {xfs + 1, 0x701, 128, 77},
       Sameness::Different},
      {"btrfs snapshot put in its place (another subvolume)",
       {xfs, 40, 256, 42},
       {xfs + 2, 41, 256, 42},
       Sameness::Different},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareIdentities(keptForm(c.before), c.after), c.want) << c.label;
    EXPECT_EQ(compareIdentities(c.after, keptForm(c.before)), c.want) << c.label << " (swapped)";
  }
}

TEST(DiskIdentityTest, TheKeptFormDropsTheDeviceNumber) {
  EXPECT_EQ(keptForm({1, 2, 3, 4}), (DiskIdentity{1, 0, 3, 4}));
  EXPECT_EQ(keptForm({0, 2, 3, 4}), (DiskIdentity{0, 0, 3, 4}));
}

// Read from a descriptor: the lasting id of the file's own file system, and the same item for two
// descriptors of one file, another for a second file.
TEST(DiskIdentityTest, ReadFromADescriptor) {
  char dir[] = "/tmp/vx-diskid-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string a = std::string(dir) + "/a";
  const std::string b = std::string(dir) + "/b";
  const int fa = ::open(a.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  const int fb = ::open(b.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  const int fa2 = ::open(a.c_str(), O_PATH | O_CLOEXEC);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  ASSERT_GE(fa2, 0);
  DiskIdentity ia, ib, ia2;
  EXPECT_EQ(identityOfFd(fa, ia), 0);
  EXPECT_EQ(identityOfFd(fb, ib), 0);
  EXPECT_EQ(identityOfFd(fa2, ia2), 0);
  EXPECT_EQ(ia.volume, fileSystemIdOf(fb));
  EXPECT_EQ(ia, ia2);
  EXPECT_NE(compareIdentities(ia, ia2), Sameness::Different);
  EXPECT_EQ(compareIdentities(ia, ib), Sameness::Different);
  DiskIdentity none;
  EXPECT_EQ(identityOfFd(-1, none), EBADF);
  ::close(fa);
  ::close(fb);
  ::close(fa2);
  ::unlink(a.c_str());
  ::unlink(b.c_str());
  ::rmdir(dir);
}

// A disk attached again under another device number (its image on another
// loop device) keeps its file system's id; another disk of the same kind
// has another. xfs derives statfs's f_fsid from the device number, and
// ntfs-3g (FUSE) reports none: the id is the file system's UUID. Needs
// root, loop devices and a mount namespace of this process's own (each
// test case runs as a process of its own).
struct DiskKind {
  const char* name;
  const char* tool;  // what must be installed
  // Formats the image "$1"; "$2" is a number of its own for each image
  // (mkntfs draws the serial from the clock's second: two disks made at
  // once would share it).
  const char* format;
  const char* mount;  // mounts the device "$1" at "$2"
};

void PrintTo(const DiskKind& kind, std::ostream* os) { *os << kind.name; }

class DiskIdentityOnADisk : public ::testing::TestWithParam<DiskKind> {
 protected:
  void TearDown() override {
    for (const auto& d : devices_) (void)run("losetup -d '" + d + "' 2>/dev/null");
    if (!dir_.empty()) (void)run("rm -rf '" + dir_ + "'");
  }
  static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }
  std::string attach(const std::string& image) {
    std::string device;
    if (FILE* p = ::popen(("losetup --find --show '" + image + "' 2>/dev/null").c_str(), "r")) {
      char buf[128] = {};
      if (std::fgets(buf, sizeof buf, p)) device = buf;
      ::pclose(p);
    }
    while (!device.empty() && device.back() == '\n') device.pop_back();
    if (!device.empty()) devices_.push_back(device);
    return device;
  }
  // The id and device number of the file system on `device`, mounted for
  // the look and unmounted again.
  bool look(const std::string& device, uint64_t& id, dev_t& number) {
    const std::string mnt = dir_ + "/mnt";
    if (!run(std::string("sh -c '") + GetParam().mount + "' sh '" + device + "' '" + mnt +
             "' >/dev/null 2>&1")) {
      return false;
    }
    const int fd = ::open(mnt.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    const bool ok = fd >= 0 && ::fstat(fd, &st) == 0;
    id = ok ? fileSystemIdOf(fd) : 0;
    number = st.st_dev;
    if (fd >= 0) ::close(fd);
    return run("umount '" + mnt + "'") && ok;
  }

  std::string dir_;
  std::vector<std::string> devices_;
};

TEST_P(DiskIdentityOnADisk, TheSameDiskUnderAnotherDeviceNumberKeepsItsFileSystemId) {
  const DiskKind kind = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (loop devices and mounts)";
  if (!run(std::string("command -v ") + kind.tool +
           " >/dev/null && command -v losetup >/dev/null")) {
    GTEST_SKIP() << kind.tool << " or losetup is not installed";
  }
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "no mount namespace of this process's own can be made here";
  }
  char dir[] = "/tmp/vx-diskid-disk-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  dir_ = dir;
  ASSERT_TRUE(run("mkdir '" + dir_ + "/mnt'"));
  const std::string one = dir_ + "/one.img";
  const std::string other = dir_ + "/other.img";
  int serial = 1000;
  for (const auto& image : {one, other}) {
    if (!run("truncate -s 300M '" + image + "' && sh -c '" + kind.format + "' sh '" + image + "' " +
             std::to_string(++serial) + " >/dev/null 2>&1")) {
      GTEST_SKIP() << "no " << kind.name << " image can be made here";
    }
  }
  const std::string first = attach(one);
  if (first.empty()) GTEST_SKIP() << "no loop device can be set up here";
  uint64_t id1 = 0, id2 = 0, id3 = 0;
  dev_t dev1 = 0, dev2 = 0, dev3 = 0;
  if (!look(first, id1, dev1)) GTEST_SKIP() << "cannot mount " << kind.name << " here";
  // Attached again while the first device is still attached: another one.
  const std::string second = attach(one);
  ASSERT_FALSE(second.empty());
  ASSERT_TRUE(look(second, id2, dev2));
  const std::string third = attach(other);
  ASSERT_FALSE(third.empty());
  ASSERT_TRUE(look(third, id3, dev3));
  ASSERT_NE(dev1, dev2) << "the disk came back under the same device number";
  EXPECT_NE(id1, 0u) << "no id read for the disk";
  EXPECT_EQ(id1, id2) << "the disk's id changed with its device number";
  EXPECT_NE(id3, id1) << "another disk has the same id";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DiskIdentityOnADisk,
    ::testing::Values(DiskKind{"xfs", "mkfs.xfs", "mkfs.xfs -q -f \"$1\"", "mount \"$1\" \"$2\""},
                      DiskKind{"ntfs", "ntfs-3g",
                               "mkntfs -q -F -Q \"$1\" && ntfslabel --new-serial=$2$2 \"$1\"",
                               "ntfs-3g \"$1\" \"$2\""}),
    [](const ::testing::TestParamInfo<DiskKind>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vx
