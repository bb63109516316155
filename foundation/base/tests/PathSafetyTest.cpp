/*
 * Checks the guards that decide whether a name or relative path may be used below a root folder.
 * Most of them judge the text alone, which cannot reveal a symlink; isFreeOfSymlinksBelowRoot()
 * adds a look at the disk. The joining functions report refusal by returning false and leave the
 * output string untouched.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "foundation/base/PathSafety.h"
#include "foundation/base/tests/TestSupport.h"

namespace vx {
namespace {

using namespace std::string_literals;

TEST(PathSafety, HostileNamesAreRefused) {
  // Names are std::string with the s suffix because a C string would end at the NUL: "a\0b" would
  // arrive as "a". Only the exact names "." and ".." are special, so "..." passes, and a backslash
  // is an ordinary character on Linux.
  struct Case {
    std::string name;
    bool safe;
  } cases[] = {
      {"", false},         {".", false},      {"..", false},     {"a/b", false},
      {"/", false},        {"../etc", false}, {"a\0b"s, false},  {"\0"s, false},
      {"x/", false},       {"...", true},     {".hidden", true}, {"a..b", true},
      {"报告.docx", true}, {" ", true},       {"a\\b", true},    {"~$x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isSafeFileName(c.name), c.safe) << "name of " << c.name.size() << " bytes";
    std::string out = "unchanged";
    EXPECT_EQ(appendSafeName("/root/dir/", c.name, out), c.safe);
    if (!c.safe) {
      EXPECT_EQ(out, "unchanged");
    }
  }
  std::string out;
  // With or without a slash at the end of the folder, exactly one separator results.
  ASSERT_TRUE(appendSafeName("/root/dir", "f.txt", out));
  EXPECT_EQ(out, "/root/dir/f.txt");
}

TEST(PathSafety, JoinedPathsStayUnderTheRoot) {
  // One leading slash is dropped, so "/a/b/" joins like "a/b/", but "//a" still has an empty
  // component and is refused. A ".." is refused even where the result would stay inside, as in
  // "a/..".
  struct Case {
    std::string rel;
    const char* joined;  // null: refused
  } cases[] = {
      {"a/b.txt", "/r/root/a/b.txt"},
      {"/a/b/", "/r/root/a/b/"},
      {"", "/r/root/"},
      {"/", "/r/root/"},
      {"团队/文件", "/r/root/团队/文件"},
      {"..", nullptr},
      {"../x", nullptr},
      {"a/../../x", nullptr},
      {"a/./b", nullptr},
      {"a//b", nullptr},
      {"//a", nullptr},
      {"a/b\0/../../x"s, nullptr},
      {"a/..", nullptr},
  };
  for (const auto& c : cases) {
    std::string out = "unchanged";
    bool ok = joinUnderRoot("/r/root/", c.rel, out);
    if (c.joined) {
      EXPECT_TRUE(ok) << c.rel;
      EXPECT_EQ(out, c.joined);
    } else {
      EXPECT_FALSE(ok) << c.rel;
      EXPECT_EQ(out, "unchanged");
    }
  }
}

TEST(PathSafety, LexicalContainment) {
  EXPECT_TRUE(isPathInsideRoot("/r/root/", "/r/root/a/b"));
  EXPECT_TRUE(isPathInsideRoot("/r/root", "/r/root/"));
  // Unlike joinUnderRoot(), this accepts ".." as long as the normalized path stays inside.
  EXPECT_TRUE(isPathInsideRoot("/r/root/", "/r/root/a/../b"));
  EXPECT_FALSE(isPathInsideRoot("/r/root/", "/r/root/../x"));
  // The root must match whole components; a plain prefix test would accept "/r/root-x".
  EXPECT_FALSE(isPathInsideRoot("/r/root/", "/r/root-x/a"));
  EXPECT_FALSE(isPathInsideRoot("/r/root/", "/r/Root/a")) << "case matters on disk";
  EXPECT_FALSE(isPathInsideRoot("/r/root/", "relative/a"));
  EXPECT_FALSE(isPathInsideRoot("/r/root/", "/r/root/a\0b"s));
  EXPECT_TRUE(isPathInsideRoot("/", "/anything"));
  EXPECT_EQ(lexicallyNormal("/a/./b//c/../d/"), "/a/b/d/");
  // ".." at the top of an absolute path is dropped, while a relative path keeps those it cannot
  // resolve.
  EXPECT_EQ(lexicallyNormal("/../a"), "/a");
  EXPECT_EQ(lexicallyNormal("a/../../b"), "../b");
}

TEST(PathSafety, PlantedSymlinksBelowTheRootAreFound) {
  test::TempDir dir;
  std::string root = dir / "root";
  std::filesystem::create_directories(root + "/real/sub");
  std::filesystem::create_directories(dir / "outside");
  std::filesystem::create_directory_symlink(dir / "outside", root + "/planted");
  // The target does not exist, so the check must examine the link itself rather than what it
  // points to.
  std::filesystem::create_symlink(dir / "outside/f", root + "/real/file-link");
  std::string linkedRoot = dir / "linked-root";
  std::filesystem::create_directory_symlink(root, linkedRoot);

  EXPECT_TRUE(isFreeOfSymlinksBelowRoot(root, root + "/real/sub/new.txt"));
  // Components that do not exist yet are no obstacle, so a path can be checked before it is
  // created.
  EXPECT_TRUE(isFreeOfSymlinksBelowRoot(root, root + "/not/yet/there.txt"));
  EXPECT_FALSE(isFreeOfSymlinksBelowRoot(root, root + "/planted/x.txt"));
  EXPECT_FALSE(isFreeOfSymlinksBelowRoot(root, root + "/real/file-link"));
  EXPECT_FALSE(isFreeOfSymlinksBelowRoot(root, root + "/../outside/x"));
  EXPECT_TRUE(isFreeOfSymlinksBelowRoot(linkedRoot, linkedRoot + "/real/x"))
      << "the root itself may be a link";
}

}  // namespace
}  // namespace vx
