/*
 * Exercises the bookmarks file on real files in temporary folders: where it is looked for, and how
 * prepending, removing and listing treat it. Each bookmark is one line, a URI with an optional
 * label after a blank. The tests compare whole file contents and modes, since an edit must leave
 * foreign lines, permissions and symlinks as they were.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/GtkBookmarks.h"
#include "platform/tests/TestFiles.h"

using vx::platform::GtkBookmarks;
using vx::platform::test::fileMode;
using vx::platform::test::readFile;
using vx::platform::test::TempDir;
using vx::platform::test::writeFile;

TEST(GtkBookmarks, DefaultPathFollowsXdgConfigHome) {
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(GtkBookmarks::defaultFilePath(), "/cfg/gtk-3.0/bookmarks");
  // An empty variable counts as unset, so both cases fall back to .config below HOME.
  setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(GtkBookmarks::defaultFilePath(), "/home/someone/.config/gtk-3.0/bookmarks");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(GtkBookmarks::defaultFilePath(), "/home/someone/.config/gtk-3.0/bookmarks");
}

TEST(GtkBookmarks, PrependCreatesAPrivateFileAndKeepsOtherLinesByteForByte) {
  TempDir dir;
  GtkBookmarks fresh(dir.path() + "/gtk-3.0/bookmarks");
  ASSERT_EQ(fresh.prepend("file:///a", "Label with  blanks\nand a break"), 0);
  // A line break kept in the label would start a second entry, so it becomes a blank, while the
  // double blank stays.
  EXPECT_EQ(readFile(fresh.filePath()), "file:///a Label with  blanks and a break\n");
  EXPECT_EQ(fileMode(fresh.filePath()), 0600u);
  EXPECT_EQ(fileMode(dir.path() + "/gtk-3.0"), 0700u);

  // Someone else's file: odd lines, a label, no final newline, mode 0644.
  std::string path = dir.path() + "/other";
  std::string original = "file:///x%20y Mine\n\n# note\nsftp://h/p\n not-a-uri\xff\nfile:///z";
  writeFile(path, original, 0644);
  GtkBookmarks b(path);
  ASSERT_EQ(b.prepend("file:///new", ""), 0);
  EXPECT_EQ(readFile(path), "file:///new\n" + original);
  EXPECT_EQ(fileMode(path), 0644u);

  int removed = -1;
  ASSERT_EQ(
      b.removeIf([](const std::string& uri) { return uri == "file:///new" || uri == "file:///z"; },
                 removed),
      0);
  EXPECT_EQ(removed, 2);
  // The removed last line had no newline of its own, so the one before it goes too and the file
  // still ends without one.
  EXPECT_EQ(readFile(path), "file:///x%20y Mine\n\n# note\nsftp://h/p\n not-a-uri\xff");

  std::vector<GtkBookmarks::Bookmark> list;
  ASSERT_EQ(b.list(list), 0);
  // Five lines remain, but the empty one, the # note and the one starting with a blank are not
  // listed.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].uri, "file:///x%20y");
  EXPECT_EQ(list[0].label, "Mine");
  EXPECT_EQ(list[1].uri, "sftp://h/p");
  EXPECT_EQ(b.prepend("file:///with blank", ""), EINVAL);
  EXPECT_EQ(b.prepend("", ""), EINVAL);
}

TEST(GtkBookmarks, MissingFileListsNothingAndRemoveChangesNothing) {
  TempDir dir;
  GtkBookmarks b(dir.path() + "/none/bookmarks");
  std::vector<GtkBookmarks::Bookmark> list;
  EXPECT_EQ(b.list(list), 0);
  EXPECT_TRUE(list.empty());
  int removed = -1;
  EXPECT_EQ(b.removeIf([](const std::string&) { return true; }, removed), 0);
  EXPECT_EQ(removed, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/none"));
}

TEST(GtkBookmarks, EditsTheTargetOfASymlinkedFile) {
  TempDir dir;
  std::string real = dir.path() + "/dotfiles-bookmarks";
  writeFile(real, "file:///old\n", 0640);
  std::string link = dir.path() + "/bookmarks";
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  GtkBookmarks b(link);
  ASSERT_EQ(b.prepend("file:///new", "N"), 0);
  // Renaming a new file over the link's path would have replaced the link with a plain file.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readFile(real), "file:///new N\nfile:///old\n");
  EXPECT_EQ(fileMode(real), 0640u);
  // No temporary files left beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2);
}
