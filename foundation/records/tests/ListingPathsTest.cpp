// The listing walk under a caller's rule for names: where the rule is asked
// (and whether at the top), who hears about refused names, what is dropped
// with them, and what a broken listing leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/records/ListingPaths.h"
#include "foundation/records/tests/ListingRecords.h"

namespace vx {
namespace {

// What the rule below was asked, and who was reported refused.
std::vector<std::string> asked;
std::vector<int64_t> refusedFolders;
std::vector<int64_t> refusedFiles;

// Refuses "bad" anywhere and "top-only" directly below the root.
bool testRule(const std::string& name, bool atTop) {
  asked.push_back(name + (atTop ? "@top" : ""));
  return name != "bad" && !(atTop && name == "top-only");
}

PathCompletionRules testRules() {
  asked.clear();
  refusedFolders.clear();
  refusedFiles.clear();
  PathCompletionRules rules;
  rules.acceptName = testRule;
  rules.folderRefused = [](int64_t id) { refusedFolders.push_back(id); };
  rules.fileRefused = [](int64_t id) { refusedFiles.push_back(id); };
  return rules;
}

TEST(ListingPaths, FullNameJoinsTheExtensionWithADot) {
  EXPECT_EQ(fileFullName(listedFile(1, 0, "report", "pdf")), "report.pdf");
  EXPECT_EQ(fileFullName(listedFile(1, 0, "Makefile", "")), "Makefile");
  EXPECT_EQ(fileFullName(listedFile(1, 0, "", "profile")), ".profile");
}

TEST(ListingPaths, TheCallersRuleDecidesAndRefusedEntriesGoWithTheirContent) {
  const PathCompletionRules rules = testRules();
  // Children listed before their parents; "bad" (2) holds 3, which holds 4.
  std::vector<QVDirInfo> folders = {listedDir(4, 3, "deeper"),   listedDir(3, 2, "inner"),
                                    listedDir(2, 1, "bad"),      listedDir(1, 0, "a"),
                                    listedDir(5, 0, "top-only"), listedDir(6, 1, "top-only")};
  std::vector<QVFileInfo> files = {listedFile(10, 4, "lost", "txt"), listedFile(11, 1, "bad", ""),
                                   listedFile(12, 0, "top-only", ""),
                                   listedFile(13, 6, "kept", "md"), listedFile(14, 0, "root", "")};
  SkippedEntries skipped;
  std::string errorMsg = "earlier";
  ASSERT_TRUE(completeListingPaths("/r/", folders, &files, rules, errorMsg, &skipped));

  std::vector<std::pair<int64_t, std::string>> kept;
  for (const auto& d : folders) kept.emplace_back(d.dirID, d.dirAbsPath);
  EXPECT_EQ(kept,
            (std::vector<std::pair<int64_t, std::string>>{{1, "/r/a/"}, {6, "/r/a/top-only/"}}));
  std::vector<std::pair<int64_t, std::string>> keptFiles;
  for (const auto& f : files) keptFiles.emplace_back(f.fileID, f.fileAbsPath);
  EXPECT_EQ(keptFiles, (std::vector<std::pair<int64_t, std::string>>{{13, "/r/a/top-only/kept.md"},
                                                                     {14, "/r/root"}}));

  EXPECT_EQ(skipped.folderIDs, (std::set<int64_t>{2, 3, 4, 5}));
  EXPECT_EQ(skipped.fileIDs, (std::set<int64_t>{10, 11, 12}));
  // Only the entries whose own names were refused are reported, once each;
  // nothing below a refused folder is even asked about.
  EXPECT_EQ(refusedFolders, (std::vector<int64_t>{2, 5}));
  EXPECT_EQ(refusedFiles, (std::vector<int64_t>{11, 12}));
  EXPECT_EQ(asked, (std::vector<std::string>{"a@top", "bad", "top-only@top", "top-only", "bad",
                                             "top-only@top", "kept.md", "root@top"}));
  EXPECT_EQ(errorMsg, "earlier");
}

TEST(ListingPaths, ABrokenListingFailsWithoutShorteningTheLists) {
  const PathCompletionRules rules = testRules();
  std::string errorMsg;
  // A refused entry before the gap: nothing is removed on failure.
  std::vector<QVDirInfo> folders = {listedDir(1, 0, "bad"), listedDir(2, 0, "ok")};
  std::vector<QVFileInfo> files = {listedFile(7, 2, "f", ""), listedFile(8, 99, "gone", "txt")};
  EXPECT_FALSE(completeListingPaths("/r/", folders, &files, rules, errorMsg));
  EXPECT_EQ(errorMsg, "无法补全文件\"gone\"的路径，ID：8，根目录：/r/");
  EXPECT_EQ(folders.size(), 2u);
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].fileAbsPath, "/r/ok/f");

  // A loop entered from a folder whose own parent is fine.
  std::vector<QVDirInfo> loop = {listedDir(3, 4, "x"), listedDir(4, 5, "y"), listedDir(5, 4, "z")};
  EXPECT_FALSE(completeListingPaths("/", loop, nullptr, rules, errorMsg));
  EXPECT_EQ(errorMsg, "无法补全文件夹\"x\"的路径，ID：3，根目录：/");

  // Null callbacks are allowed: refusals are then silent.
  PathCompletionRules quiet;
  quiet.acceptName = testRule;
  std::vector<QVDirInfo> some = {listedDir(1, 0, "bad"), listedDir(2, 0, "ok")};
  refusedFolders.clear();
  ASSERT_TRUE(completeListingPaths("/", some, nullptr, quiet, errorMsg));
  ASSERT_EQ(some.size(), 1u);
  EXPECT_EQ(some[0].dirAbsPath, "/ok/");
  EXPECT_TRUE(refusedFolders.empty());
}

}  // namespace
}  // namespace vx
