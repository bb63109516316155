// Folder icons go through `gio set` as metadata: one call per existing
// folder, the path as one argument, nothing written into the folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/StatusItem/FolderIcons.h"
#include "sdk/tests/TempFolder.h"

namespace vx::testing {
namespace {

namespace fs = std::filesystem;

TEST(FolderIconsTest, EachExistingFolderGetsItsIconAsMetadata) {
  TempFolder tmp;
  const std::string root = tmp.path() + "/my root/";
  fs::create_directories(root + "我的团队协作区");
  const std::string gio = tmp.file("gio");
  TempFolder::write(
      gio,
      "#!/bin/sh\n"
      "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$(dirname \"$0\")/calls\"\n"
      "echo >> \"$(dirname \"$0\")/calls\"\n");
  ::chmod(gio.c_str(), 0755);
  const std::string icons = tmp.path() + "/icons";
  fs::create_directories(icons);
  TempFolder::write(icons + "/folderIcon.png", "png");
  // Without its picture the team folder keeps its icon.
  EXPECT_EQ(setupAllFoldersIcons(root, {icons, gio}), 1);
  TempFolder::write(icons + "/groupIcon.png", "png");
  fs::remove(tmp.file("calls"));
  EXPECT_EQ(setupAllFoldersIcons(root, {icons, gio}), 2);
  EXPECT_EQ(TempFolder::read(tmp.file("calls")),
            "[set][-t][string][" + root + "][metadata::custom-icon][file://" + icons +
                "/folderIcon.png]\n"
                "[set][-t][string][" +
                root + "我的团队协作区/][metadata::custom-icon][file://" + icons +
                "/groupIcon.png]\n");
  // The synced folders hold exactly what they held.
  size_t entries = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
  // Without GVfs the folders keep their icons.
  EXPECT_EQ(setupAllFoldersIcons(root, {icons, tmp.file("no-gio")}), 0);
}

}  // namespace
}  // namespace vx::testing
