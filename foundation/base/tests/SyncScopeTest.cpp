/*
 * Tests which names and paths take part in synchronisation, and the path, file and text helpers
 * that go with those decisions. Names and paths are matched without regard to case, while the
 * exclude list is expected in lower case. The filter and status functions read records by member
 * name, so small local structs are enough here. The file tests work on real files in a temp
 * folder, since they depend on links, modes and time stamps.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "foundation/base/PathUtils.h"
#include "foundation/base/SyncScope.h"
#include "foundation/base/UnicodeText.h"
#include "foundation/base/tests/TestSupport.h"

namespace vx {
namespace {

TEST(ShouldIgnore, NamesNeverSynchronised) {
  struct Case {
    std::string_view name;
    bool ignored;
  } cases[] = {
      {".DS_Store", true},
      {"Thumbs.db", true},
      {"Desktop.ini", true},
      {".MOVARI", true},
      {"icon\r", true},
      {"ICON\r", true},
      {"~$report.docx", true},
      {"~abc.TMP", true},
      {"~.tmp", true},
      {".", true},
      {"~tmp", false},
      {"a~b.tmp", false},
      {"..", false},
      {"Icon", false},
      {"", false},
      {"thumbs.db.txt", false},
      {".movari.cache", false},
      {"report.docx", false},
      {"~$", true},
      {"~", false},
      // Full Unicode lower-casing, not only A to Z.
      {"~ÄBC.TMP", true},
      {"THUMBS.DB", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shouldIgnore(c.name), c.ignored) << "for '" << c.name << "'";
  }
}

TEST(IsPathExcluded, PrefixesOfLowerCasedPaths) {
  // Only the path is lower-cased, so entries must already be in lower case. The closing slash
  // keeps photos/ from matching Photos2.
  std::vector<std::string> excludes = {"/home/u/vexadrive/photos/", "/home/u/vexadrive/ärger/"};
  EXPECT_TRUE(isPathExcluded("/home/u/VexaDrive/Photos/2020/a.jpg", excludes));
  EXPECT_TRUE(isPathExcluded("/home/u/VexaDrive/Photos/", excludes));
  EXPECT_FALSE(isPathExcluded("/home/u/VexaDrive/Photos2/a.jpg", excludes));
  EXPECT_FALSE(isPathExcluded("/home/u/VexaDrive/Photos", excludes)) << "entries end in /";
  EXPECT_TRUE(isPathExcluded("/home/u/VexaDrive/ÄRGER/x", excludes)) << "Unicode upper case";
  // A decomposed "a" + combining diaeresis is the same name as the composed one.
  EXPECT_TRUE(isPathExcluded("/home/u/VexaDrive/A\xCC\x88rger/x", excludes));
  EXPECT_FALSE(isPathExcluded("/any", {}));
  EXPECT_FALSE(isPathExcluded("/home/u/vexadrive/photos/a", {"/home/u/VexaDrive/Photos/"}))
      << "an entry with an upper-case letter never matches";
}

struct Dir {
  std::string dirAbsPath;
};
struct File {
  std::string fileAbsPath;
};

TEST(FilterDir, RemovesExcludedRecordsInPlaceKeepingOrder) {
  std::vector<Dir> dirs = {{"/r/a/"}, {"/r/Photos/"}, {"/r/Photos/x/"}, {"/r/Photos2/"}, {"/r/b/"}};
  std::vector<std::shared_ptr<File>> files = {std::make_shared<File>(File{"/r/a/1.txt"}),
                                              std::make_shared<File>(File{"/r/PHOTOS/2.jpg"}),
                                              std::make_shared<File>(File{"/r/Photos2/3.jpg"})};
  auto untouchedDirs = dirs;
  filterDir(dirs, files, {});
  EXPECT_EQ(dirs.size(), untouchedDirs.size());
  EXPECT_EQ(files.size(), 3u);

  // The folder itself and what lies below it go: five folders become three and three files become
  // two, with Photos2 kept.
  filterDir(dirs, files, {"/r/photos/"});
  ASSERT_EQ(dirs.size(), 3u);
  EXPECT_EQ(dirs[0].dirAbsPath, "/r/a/");
  EXPECT_EQ(dirs[1].dirAbsPath, "/r/Photos2/");
  EXPECT_EQ(dirs[2].dirAbsPath, "/r/b/");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0]->fileAbsPath, "/r/a/1.txt");
  EXPECT_EQ(files[1]->fileAbsPath, "/r/Photos2/3.jpg");
}

// fileSize counts bytes and fileModifyTime milliseconds since 1970.
struct Rec {
  std::string fileAbsPath;
  int64_t fileSize = 0;
  int64_t fileModifyTime = 0;
};

void setMtime(const std::string& path, time_t sec, long nsec) {
  // The first entry is the access time, left alone by UTIME_OMIT; the second sets the modification
  // time.
  struct timespec times[2] = {{0, UTIME_OMIT}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(ValidateFileStatus, ComparesTruncatedMillisecondsAndSize) {
  test::TempDir dir;
  std::string path = dir / "f.txt";
  test::writeFile(path, "hello");
  setMtime(path, 1, 999900000);  // 1.9999 s after 1970
  // 1 s and 999.9 ms truncate to 1999. Rounding would give 2000, which the next check expects to
  // be a mismatch.
  EXPECT_EQ(validateFileStatus(Rec{path, 5, 1999}), kQVSuccess);
  EXPECT_EQ(validateFileStatus(Rec{path, 5, 2000}), kQVTaskCancelled);
  EXPECT_EQ(validateFileStatus(Rec{path, 6, 1999}), kQVTaskCancelled);
  // A file that is gone counts as changed, not as an access error.
  EXPECT_EQ(validateFileStatus(Rec{dir / "gone.txt", 5, 1999}), kQVTaskCancelled);

  ::chmod(path.c_str(), 0);
  // Root can read a file whatever its mode, so this check holds only for other users.
  if (::geteuid() != 0) {
    EXPECT_EQ(validateFileStatus(Rec{path, 5, 1999}), kQVFileAccessErr) << "unreadable";
  }
}

TEST(ValidateFileStatus, MillisecondsTruncateTowardZero) {
  EXPECT_EQ(millisFromFileTime(1, 999900000), 1999);
  EXPECT_EQ(millisFromFileTime(-2, 500000000), -1500);  // -1.5 s
  EXPECT_EQ(millisFromFileTime(0, 999999), 0);
  // One nanosecond before 1970 truncates to 0; rounding down would give -1.
  EXPECT_EQ(millisFromFileTime(-1, 999999999), 0);
  EXPECT_EQ(millisFromFileTime(1714979045, 678901234), 1714979045678);
}

TEST(DelDirWithIgnoreCheck, DeletesOnlyWhenNothingButIgnorableNamesIsLost) {
  test::TempDir dir;
  std::string onlyJunk = dir / "junk";
  test::writeFile(onlyJunk + "/.DS_Store", "x");
  test::writeFile(onlyJunk + "/Thumbs.db", "x");
  test::writeFile(onlyJunk + "/~$a.docx", "x");
  EXPECT_EQ(delDirWithIgnoreCheck(onlyJunk), kQVSuccess);
  EXPECT_FALSE(std::filesystem::exists(onlyJunk));

  std::string withSub = dir / "withsub";
  std::filesystem::create_directories(withSub + "/x");
  test::writeFile(withSub + "/.DS_Store", "x");
  // An empty subfolder is enough for a refusal, and a refusal deletes nothing: the ignorable
  // .DS_Store is still there too.
  EXPECT_EQ(delDirWithIgnoreCheck(withSub), kQVFileAccessErr);
  EXPECT_TRUE(std::filesystem::exists(withSub + "/x"));
  EXPECT_TRUE(std::filesystem::exists(withSub + "/.DS_Store"));

  std::string deep = dir / "deep";
  test::writeFile(deep + "/.movari", "1");
  std::filesystem::create_directories(deep + "/sub");
  test::writeFile(deep + "/sub/keep.txt", "x");
  EXPECT_EQ(delDirWithIgnoreCheck(deep), kQVFileAccessErr);
  EXPECT_TRUE(std::filesystem::exists(deep + "/sub/keep.txt"));

  std::string empty = dir / "empty";
  std::filesystem::create_directories(empty);
  EXPECT_EQ(delDirWithIgnoreCheck(empty), kQVSuccess);
  EXPECT_FALSE(std::filesystem::exists(empty));

  EXPECT_EQ(delDirWithIgnoreCheck(dir / "missing"), kQVSuccess);

  // A symlink inside points elsewhere; the link is an entry, never followed.
  std::string outside = dir / "outside";
  test::writeFile(outside + "/precious.txt", "x");
  std::string linked = dir / "linked";
  std::filesystem::create_directories(linked);
  // The link bears an ignorable name, so the folder may go; the link is removed with it and the
  // target keeps its file.
  std::filesystem::create_directory_symlink(outside, linked + "/Thumbs.db");
  EXPECT_EQ(delDirWithIgnoreCheck(linked), kQVSuccess);
  EXPECT_TRUE(std::filesystem::exists(outside + "/precious.txt"));
}

TEST(DelDirWithIgnoreCheck, ALinkAtTheFolderPathIsNeverDeletedThrough) {
  test::TempDir dir;
  // Outside: only names that are never synchronised, which a deletion
  // through the link would take.
  std::string outside = dir / "outside";
  test::writeFile(outside + "/Thumbs.db", "thumbs");
  test::writeFile(outside + "/.DS_Store", "store");
  std::filesystem::create_directories(outside + "/empty");
  std::string link = dir / "selected";
  std::filesystem::create_directory_symlink(outside, link);
  // A trailing slash makes the system resolve the link to its target, so each spelling is tried.
  for (const std::string& path : {link, link + "/", link + "//"}) {
    EXPECT_EQ(delDirWithIgnoreCheck(path), kQVFileAccessErr) << path;
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << path;
    EXPECT_EQ(test::readFile(outside + "/Thumbs.db"), "thumbs") << path;
    EXPECT_EQ(test::readFile(outside + "/.DS_Store"), "store") << path;
    EXPECT_TRUE(std::filesystem::is_directory(outside + "/empty")) << path;
  }
}

// The results fit a parent path with one slash added: the parent of /x is /, which becomes //, and
// x has an empty parent, which becomes /. Trailing and doubled slashes do not count as extra
// levels.
TEST(PathUtils, DirPathAndFileName) {
  struct Case {
    std::string_view in, out;
  } dirs[] = {
      {"/a/b/", "/a/"}, {"/a/b.txt", "/a/"}, {"/a/b/c/", "/a/b/"}, {"/x", "//"},      {"/", "//"},
      {"x", "/"},       {"a/b", "a/"},       {"/a//b", "/a/"},     {"/a/b//", "/a/"}, {"", "/"}};
  for (const auto& c : dirs) EXPECT_EQ(getDirPath(c.in), c.out) << "for '" << c.in << "'";
  EXPECT_EQ(getFileName("a.tar.gz"), "a.tar");
  EXPECT_EQ(getFileName("a"), "a");
  // The only dot is the first character, so cutting the extension leaves nothing.
  EXPECT_EQ(getFileName(".profile"), "");
}

TEST(PathUtils, AncestorWalksAlwaysEnd) {
  using V = std::vector<std::string>;
  // Nearest folder first, each with a closing slash, and the root itself left out.
  EXPECT_EQ(ancestorDirsBelowRoot("/r/a/b/", "/r/"), (V{"/r/a/b/", "/r/a/"}));
  EXPECT_EQ(ancestorDirsBelowRoot("/r/a/b", "/r/"), (V{"/r/a/b/", "/r/a/"}));
  EXPECT_EQ(ancestorDirsBelowRoot("/r/", "/r/"), V{});
  // Outside the root, or differing from it in case: up to "/" and no further.
  EXPECT_EQ(ancestorDirsBelowRoot("/other/a/", "/r/"), (V{"/other/a/", "/other/"}));
  EXPECT_EQ(ancestorDirsBelowRoot("/R/a/", "/r/"), (V{"/R/a/", "/R/"}));
  EXPECT_EQ(ancestorDirsBelowRoot("/", "/r/"), V{});
  // getDirPath() gives // for both /x and /, so a walk up by parent can meet this form and has to
  // stop at it.
  EXPECT_EQ(ancestorDirsBelowRoot("//", "/r/"), V{});
  EXPECT_EQ(ancestorDirsBelowRoot("rel/a/", "/r/"), (V{"rel/a/", "rel/"}));
  EXPECT_EQ(ancestorDirsBelowRoot("", "/r/"), V{});
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

TEST(UnicodeText, LowercaseAndCanonicalPrefixes) {
  EXPECT_EQ(unicodeLowercase("ÄB-Straße"), "äb-straße");
  EXPECT_EQ(unicodeLowercase("ABC"), "abc");
  // Composed and decomposed forms of the same letter are one prefix.
  EXPECT_TRUE(hasCanonicalPrefix("/r/a\xCC\x88/x", "/r/\xC3\xA4/"));
  EXPECT_TRUE(hasCanonicalPrefix("/r/\xC3\xA4/x", "/r/a\xCC\x88/"));
  // A combining mark with no precomposed form stays separate but still
  // belongs to the letter before it: "q" is no prefix of "q" + dot below.
  EXPECT_FALSE(hasCanonicalPrefix("/r/q\xCC\xA3x", "/r/q"));
  // With the whole letter in the prefix the match succeeds.
  EXPECT_TRUE(hasCanonicalPrefix("/r/q\xCC\xA3/x", "/r/q\xCC\xA3/"));
}

}  // namespace
}  // namespace vx
