#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "foundation/base/DiskIdentity.h"

namespace vx {
namespace {

// How two identities compare: a kept one (no device number) against one
// of this run, another disk on the same device number, an older kept one
// without the file system's id, inodes given again without birth times.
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
      {"device number changed across a reboot", {1, 9, 3, 4}, {1, 2, 3, 4}, Sameness::Same},
      {"another disk on the same device", {5, 2, 3, 4}, {1, 2, 3, 4}, Sameness::Different},
      {"another disk, no birth times", {5, 2, 3, 0}, {1, 2, 3, 0}, Sameness::Different},
      {"no file system id kept: device compared", {0, 2, 3, 4}, {1, 2, 3, 4}, Sameness::Same},
      {"no file system id kept, other device", {0, 7, 3, 4}, {1, 2, 3, 4}, Sameness::Different},
      {"nothing to compare file systems by", {0, 0, 3, 4}, {1, 2, 3, 4}, Sameness::CannotTell},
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

TEST(DiskIdentityTest, TheKeptFormDropsTheDeviceNumberOnlyWhereTheFileSystemIdIsKnown) {
  EXPECT_EQ(keptForm({1, 2, 3, 4}), (DiskIdentity{1, 0, 3, 4}));
  EXPECT_EQ(keptForm({0, 2, 3, 4}), (DiskIdentity{0, 2, 3, 4}));
}

// Read from a descriptor: the file system's id of the file's own file
// system, and the same item for two descriptors of one file, another for a
// second file.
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
  EXPECT_NE(ia.fsid, 0u);
  EXPECT_EQ(ia.fsid, fileSystemIdOf(fb));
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

}  // namespace
}  // namespace vx
