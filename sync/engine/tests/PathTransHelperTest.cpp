// Path completion of server listings: parents in any order, gaps and loops
// refused with the item's message, hostile names dropped without failing the
// rest, and deep chains without recursion.
#include <gtest/gtest.h>

#include "foundation/records/tests/ListingRecords.h"
#include "sync/engine/PathTransHelper.h"

namespace vx {
namespace {

// Folder 3 comes before its parent 2, and 2 before 1, so a single pass in list order could not
// build these paths. Parent 0 stands for the root itself: folder 1 and file 12 land directly below
// it.
TEST(PathTransHelper, CompletesChildrenBeforeParentsLikeParentsFirst) {
  PathTransHelper helper;
  std::vector<QVDirInfo> folders = {listedDir(3, 2, "c"), listedDir(2, 1, "b"),
                                    listedDir(1, 0, "Docs")};
  // Name and extension are joined with a dot only when there is an extension: "a" and "txt" give
  // a.txt, while README with an empty one gets no trailing dot.
  std::vector<QVFileInfo> files = {listedFile(10, 1, "a", "txt"), listedFile(11, 3, "README", ""),
                                   listedFile(12, 0, "top", "md")};
  ASSERT_TRUE(helper.completePath("/home/u/Sync/", folders, &files));
  EXPECT_EQ(folders[0].dirAbsPath, "/home/u/Sync/Docs/b/c/");
  EXPECT_EQ(folders[1].dirAbsPath, "/home/u/Sync/Docs/b/");
  EXPECT_EQ(folders[2].dirAbsPath, "/home/u/Sync/Docs/");
  EXPECT_EQ(files[0].fileAbsPath, "/home/u/Sync/Docs/a.txt");
  EXPECT_EQ(files[1].fileAbsPath, "/home/u/Sync/Docs/b/c/README");
  EXPECT_EQ(files[2].fileAbsPath, "/home/u/Sync/top.md");

  // With "/" as the root, its own slash is the only separator, so the result is /x/ and not //x/.
  // A null file list completes folders alone.
  std::vector<QVDirInfo> onlyFolders = {listedDir(1, 0, "x")};
  EXPECT_TRUE(helper.completePath("/", onlyFolders, nullptr));
  EXPECT_EQ(onlyFolders[0].dirAbsPath, "/x/");
}

TEST(PathTransHelper, GapsAndLoopsRefuseTheListingWithTheirMessage) {
  PathTransHelper helper;
  // Folders 1 and 2 name each other as parent, so neither chain reaches 0. The message names
  // folder 1, which stands before 2 in the list; folder 5 is sound and not mentioned.
  std::vector<QVDirInfo> loop = {listedDir(5, 0, "ok"), listedDir(1, 2, "first"),
                                 listedDir(2, 1, "second")};
  EXPECT_FALSE(helper.completePath("/r/", loop, nullptr));
  EXPECT_EQ(helper.errorMsg(), "无法补全文件夹\"first\"的路径，ID：1，根目录：/r/");

  // Parent 99 is not in the listing, which is a gap rather than a loop, yet it is refused with the
  // same wording.
  std::vector<QVDirInfo> folders = {listedDir(1, 0, "a"), listedDir(7, 99, "orphan")};
  EXPECT_FALSE(helper.completePath("/r/", folders, nullptr));
  EXPECT_EQ(helper.errorMsg(), "无法补全文件夹\"orphan\"的路径，ID：7，根目录：/r/");

  // The folders are sound here and only the file's folder 42 is absent. A false result therefore
  // does not mean that the folder list was left untouched.
  std::vector<QVDirInfo> ok = {listedDir(1, 0, "a")};
  std::vector<QVFileInfo> files = {listedFile(8, 42, "lost", "txt")};
  EXPECT_FALSE(helper.completePath("/r/", ok, &files));
  EXPECT_EQ(helper.errorMsg(), "无法补全文件\"lost\"的路径，ID：8，根目录：/r/");
  EXPECT_EQ(ok[0].dirAbsPath, "/r/a/");  // completed before the failure

  // A later success keeps the last message.
  std::vector<QVDirInfo> fine = {listedDir(1, 0, "a")};
  EXPECT_TRUE(helper.completePath("/r/", fine, nullptr));
  // The text says nothing about the latest call unless that call returned false.
  EXPECT_EQ(helper.errorMsg(), "无法补全文件\"lost\"的路径，ID：8，根目录：/r/");
}

TEST(PathTransHelper, HostileNamesAreDroppedWithTheirContentAndTheRestCompletes) {
  PathTransHelper helper;
  const std::string longName(300, 'x');
  // Folder 2 has a good name but goes with its parent 1. The name .movari.cache is refused
  // directly below the root (8) and accepted deeper (9). Folder 10 needs the explicit length 4,
  // since a plain literal would end at the NUL and leave the valid name "n". A backslash is an
  // ordinary character in a name here, so 11 stays.
  std::vector<QVDirInfo> folders = {listedDir(1, 0, ".."),
                                    listedDir(2, 1, "inside"),
                                    listedDir(3, 0, "a/b"),
                                    listedDir(4, 0, ""),
                                    listedDir(5, 0, "."),
                                    listedDir(6, 0, "good"),
                                    listedDir(7, 0, longName),
                                    listedDir(8, 0, ".movari.cache"),
                                    listedDir(9, 6, ".movari.cache"),
                                    listedDir(10, 0, std::string("n\0ul", 4)),
                                    listedDir(11, 0, "a\\b")};
  // File 20 falls with folder 2, and 24 because its extension brings in a slash. An empty name is
  // refused only when the extension is empty too: 23 goes, but 25 becomes .profile.
  std::vector<QVFileInfo> files = {
      listedFile(20, 2, "deep", "txt"), listedFile(21, 6, "ok", "txt"),
      listedFile(22, 6, "..", ""),      listedFile(23, 0, "", ""),
      listedFile(24, 6, "x", "/etc"),   listedFile(25, 0, "", "profile")};
  SkippedEntries skipped;
  // Unlike a gap or a loop, a refused name keeps the result true. The dropped entries are erased
  // from both vectors, and the rest keep their order.
  ASSERT_TRUE(helper.completePath("/r/", folders, &files, &skipped));
  std::vector<std::string> paths;
  for (const auto& d : folders) paths.push_back(d.dirAbsPath);
  EXPECT_EQ(paths, (std::vector<std::string>{"/r/good/", "/r/good/.movari.cache/", "/r/a\\b/"}));
  std::vector<std::string> filePaths;
  for (const auto& f : files) filePaths.push_back(f.fileAbsPath);
  EXPECT_EQ(filePaths, (std::vector<std::string>{"/r/good/ok.txt", "/r/.profile"}));
  EXPECT_EQ(skipped.folderIDs, (std::set<int64_t>{1, 2, 3, 4, 5, 7, 8, 10}));
  EXPECT_EQ(skipped.fileIDs, (std::set<int64_t>{20, 22, 23, 24}));

  // The store's records of dropped entries (and below them) are left alone.
  std::vector<QVDirInfo> db = {listedDir(1, 0, "was-ok"), listedDir(6, 0, "good")};
  db[0].dirAbsPath = "/r/was-ok/";
  db[1].dirAbsPath = "/r/good/";
  // File 30 is not in skipped.fileIDs; it has to go because it lies in the skipped folder 1.
  std::vector<QVFileInfo> dbFiles = {listedFile(30, 1, "under", "txt"),
                                     listedFile(21, 6, "ok", "txt")};
  dbFiles[0].fileAbsPath = "/r/was-ok/under.txt";
  dbFiles[1].fileAbsPath = "/r/good/ok.txt";
  dropSkippedRecords(skipped, db, dbFiles);
  ASSERT_EQ(db.size(), 1u);
  EXPECT_EQ(db[0].dirID, 6);
  ASSERT_EQ(dbFiles.size(), 1u);
  EXPECT_EQ(dbFiles[0].fileID, 21);
}

TEST(PathTransHelper, DeepChainNeedsNoRecursion) {
  PathTransHelper helper;
  std::vector<QVDirInfo> folders;
  const int depth = 5000;
  // The deepest folder is listed first, so front() is folder 5000 and back() is folder 1.
  for (int i = depth; i >= 1; --i) folders.push_back(listedDir(i, i - 1, "d"));
  ASSERT_TRUE(helper.completePath("/r/", folders, nullptr));
  EXPECT_EQ(folders.back().dirAbsPath, "/r/d/");
  // "/r/" gives 3 characters and each level adds "d/", so 5000 levels make 10003.
  EXPECT_EQ(folders.front().dirAbsPath.size(), 3 + 2u * depth);
}

}  // namespace
}  // namespace vx
