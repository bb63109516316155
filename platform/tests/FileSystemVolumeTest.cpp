#include <gtest/gtest.h>

#include "platform/FileSystemVolume.h"

namespace vx::platform {
namespace {

using namespace volume_detail;

// The device and the mount source of mountinfo lines: with optional fields
// or none, a source with an escaped space, and lines not in that form.
TEST(FileSystemVolumeTest, MountInfoLinesGiveTheirDeviceAndSource) {
  struct Case {
    const char* line;
    bool ok;
    uint64_t major;
    uint64_t minor;
    const char* source;
  };
  const Case cases[] = {
      {"36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue", true, 98,
       0, "/dev/root"},
      {"88 68 7:0 / /tmp/m rw,relatime - fuseblk /dev/loop0 rw,user_id=0", true, 7, 0,
       "/dev/loop0"},
      {"90 68 0:41 / /tmp/b rw shared:5 master:2 - fuse /tmp/my\\040disk rw", true, 0, 41,
       "/tmp/my disk"},
      {"90 68 0:41 / /tmp/b rw - fuse", false, 0, 0, ""},
      {"90 68 x:41 / /tmp/b rw - fuse src rw", false, 0, 0, ""},
      {"90 68 0:41 / /tmp/b rw fuse src rw", false, 0, 0, ""},
      {"", false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    uint64_t major = 0;
    uint64_t minor = 0;
    std::string source;
    ASSERT_EQ(parseMountInfoLine(c.line, major, minor, source), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(major, c.major) << c.line;
    EXPECT_EQ(minor, c.minor) << c.line;
    EXPECT_EQ(source, c.source) << c.line;
  }
}

// A UUID read from udev's link names is the one a probe reads: escapes
// undone, letter case ignored; other UUIDs give other ids, none gives 0.
TEST(FileSystemVolumeTest, AUuidGivesOneIdHoweverItWasRead) {
  EXPECT_EQ(unescapeUdevName("475317611A9853B7"), "475317611A9853B7");
  EXPECT_EQ(unescapeUdevName("a\\x2fb\\x20c"), "a/b c");
  EXPECT_EQ(unescapeUdevName("trailing\\x2"), "trailing\\x2");
  EXPECT_EQ(idOfUuid("9B9A5FEC-28D3-40CF-89BD-39172AC40BF0"),
            idOfUuid("9b9a5fec-28d3-40cf-89bd-39172ac40bf0"));
  EXPECT_NE(idOfUuid("9b9a5fec-28d3-40cf-89bd-39172ac40bf0"),
            idOfUuid("9b9a5fec-28d3-40cf-89bd-39172ac40bf1"));
  EXPECT_NE(idOfUuid(""), 0u);
}

}  // namespace
}  // namespace vx::platform
