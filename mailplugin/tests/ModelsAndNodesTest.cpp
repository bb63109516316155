// The plug-in's record additions, its path completion and the chooser's
// tree nodes and check-box hit strip.
#include <gtest/gtest.h>

#include <QRect>
#include <cstdio>
#include <string>

#include "mailplugin/ButtonCellWithCheckBox.h"
#include "mailplugin/DirNode.h"
#include "mailplugin/PathTransHelper.h"
#include "mailplugin/PluginModels.h"
#include "mailplugin/tests/MailTestSupport.h"
#include "platform/tests/DecimalCommaLocale.h"

namespace vx::mail {
namespace {

// The parent id 0 puts a record directly under the root: dir(1, 0, "a") completes to "/a/". The
// path is left empty where completePath is to fill it in, and given where compare reads it.
QVDirInfo dir(int64_t id, int64_t pid, const std::string& name, const std::string& path = {}) {
  QVDirInfo d;
  d.dirID = id;
  d.dirPID = pid;
  d.dirName = name;
  d.dirAbsPath = path;
  return d;
}

// The extension is set as a plain field, so an empty one counts as no extension. That differs from
// a record read from JSON, where an empty "extension" still leaves a dot at the end of the name.
QVFileInfo file(int64_t id, int64_t pid, const std::string& name, const std::string& ext,
                int64_t size = 0, const std::string& path = {}) {
  QVFileInfo f;
  f.fileID = id;
  f.filePID = pid;
  f.fileName = name;
  f.fileExt = ext;
  f.fileSize = size;
  f.fileAbsPath = path;
  return f;
}

using platform::test::DecimalCommaLocale;

// The unit is picked from the byte count before rounding. 1048575 is one byte short of a megabyte,
// so it stays in KB, and 1023.999 rounds up to "1024.00 KB". Negative sizes fall into the byte
// case. In the last case 536870912 is half of 1073741824, hence 5.50.
TEST(PluginModels, SizeTextsAtEveryBoundary) {
  const std::pair<int64_t, const char*> cases[] = {{0, "0 B"},
                                                   {1023, "1023 B"},
                                                   {1024, "1.00 KB"},
                                                   {1536, "1.50 KB"},
                                                   {1048575, "1024.00 KB"},
                                                   {1048576, "1.00 MB"},
                                                   {1073741823, "1024.00 MB"},
                                                   {1073741824, "1.00 G"},
                                                   {-5, "-5 B"},
                                                   {5LL * 1073741824 + 536870912, "5.50 G"}};
  for (const auto& [size, text] : cases) {
    EXPECT_EQ(getFileSize(file(1, 0, "a", "", size)), text) << size;
  }
}

TEST(PluginModels, SizesUseADotWhateverTheLocale) {
  DecimalCommaLocale german;
  ASSERT_TRUE(german.ok()) << "localedef (package locales) is needed";
  // Proves that printf formatting in this process really writes a comma now. Without this check,
  // the dots expected below would also appear if the locale had never switched.
  char check[16];
  std::snprintf(check, sizeof check, "%.2f", 1.0);
  ASSERT_STREQ(check, "1,00") << "the locale is in force";
  EXPECT_EQ(formatFileSize(1024), "1.00 KB");
  EXPECT_EQ(formatFileSize(1048575), "1024.00 KB");
  EXPECT_EQ(formatFileSize(5LL * 1073741824 + 536870912), "5.50 G");
  EXPECT_EQ(formatFileSize(1023), "1023 B");
}

// The record must remember whether the reply had an extension at all: null counts as missing,
// while "" is a present but empty one. copy() has to carry that distinction, or "report." would
// turn into "report".
TEST(PluginModels, AnEmptyExtensionKeepsItsDotAndAMissingOneHasNone) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"fileName": "report", "extension": "pdf"})", "report.pdf"},
      {R"({"fileName": "report", "extension": ""})", "report."},
      {R"({"fileName": "report"})", "report"},
      {R"({"fileName": "report", "extension": null})", "report"},
  };
  for (const auto& [reply, shown] : cases) {
    QVFileInfo f;
    f.setFromDictionaryByCustom(nlohmann::json::parse(reply));
    EXPECT_EQ(getFullName(f), shown) << reply;
    EXPECT_EQ(getFullName(f.copy()), shown) << "a copy keeps it apart too: " << reply;
  }
}

TEST(PluginModels, PathOrderIgnoresCaseAndPutsFoldersBeforeTheirContent) {
  // Equality here means equal apart from case, so two different records, ids 1 and 2, compare as
  // 0.
  EXPECT_EQ(compare(file(1, 0, "", "", 0, "/a/B.txt"), file(2, 0, "", "", 0, "/a/b.txt")), 0);
  EXPECT_LT(compare(dir(1, 0, "", "/a/"), dir(2, 0, "", "/a/b/")), 0);
  // A space sorts before "/", so the folder "/a b/" comes ahead of "/a/" even though "a" is the
  // shorter name.
  EXPECT_LT(compare(dir(1, 0, "", "/a b/"), dir(2, 0, "", "/a/")), 0);
  EXPECT_GT(compare(dir(1, 0, "", "/B/"), dir(2, 0, "", "/a/")), 0);
  EXPECT_EQ(getFullName(file(1, 0, "report", "pdf")), "report.pdf");
  EXPECT_EQ(getFullName(file(1, 0, "report", "")), "report");
}

TEST(PluginPathCompletion, ParentsInAnyOrderAndFilesBelowThem) {
  // The deepest folder comes first, so its path cannot be built in one forward pass: c needs b,
  // which needs a. The results are written into the records in place, and the input order stays.
  std::vector<QVDirInfo> folders = {dir(3, 2, "c"), dir(1, 0, "a"), dir(2, 1, "b")};
  std::vector<QVFileInfo> files = {file(10, 3, "x", "txt"), file(11, 0, "top", "")};
  PathTransHelper helper;
  ASSERT_TRUE(helper.completePath("/", folders, &files));
  EXPECT_EQ(folders[0].dirAbsPath, "/a/b/c/");
  EXPECT_EQ(folders[1].dirAbsPath, "/a/");
  EXPECT_EQ(folders[2].dirAbsPath, "/a/b/");
  EXPECT_EQ(files[0].fileAbsPath, "/a/b/c/x.txt");
  EXPECT_EQ(files[1].fileAbsPath, "/top");
}

TEST(PluginPathCompletion, GapsLoopsAndUnusableNames) {
  PathTransHelper helper;
  // Parent 99 is not in the list, so the chain from folder 1 never reaches the root. Passing no
  // file list is allowed.
  std::vector<QVDirInfo> gap = {dir(1, 99, "lost")};
  EXPECT_FALSE(helper.completePath("/", gap, nullptr));
  EXPECT_EQ(helper.errorMsg(), "无法补全文件夹\"lost\"的路径，ID：1，根目录：/");

  // Each folder is the other's parent, so following parents never arrives at 0. The call has to
  // notice this and fail instead of running on.
  std::vector<QVDirInfo> loop = {dir(1, 2, "p"), dir(2, 1, "q")};
  EXPECT_FALSE(helper.completePath("/", loop, nullptr));

  std::vector<QVDirInfo> ok = {dir(1, 0, "a")};
  std::vector<QVFileInfo> orphan = {file(5, 7, "f", "txt")};
  EXPECT_FALSE(helper.completePath("/", ok, &orphan));
  EXPECT_EQ(helper.errorMsg(), "无法补全文件\"f\"的路径，ID：5，根目录：/");

  // A name holding "/" would share a path with another folder's child: it
  // is left out together with everything below it.
  std::vector<QVDirInfo> names = {dir(1, 0, "a"), dir(2, 1, "b"), dir(3, 0, "a/b"),
                                  dir(4, 3, "under"), dir(5, 0, "..")};
  // File 9 sits in folder 4, below the dropped folder 3, and goes with it; file 8 in folder 2
  // stays. Dropping names is not a failure: the call returns true and shortens both lists, and the
  // folder named ".." goes as well.
  std::vector<QVFileInfo> inside = {file(9, 4, "f", "txt"), file(8, 2, "g", "txt")};
  ASSERT_TRUE(helper.completePath("/", names, &inside));
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1].dirAbsPath, "/a/b/");
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0].fileAbsPath, "/a/b/g.txt");
}

TEST(ChooserNodes, ChoosingAFolderCoversItsSubtreeAndClearingClearsIt) {
  DirNode root(QVDirInfo(), nullptr, 0);
  // Ownership of a node passes to its parent through the unique_ptr. The raw pointers returned
  // here are for looking at the tree and last no longer than root.
  DirNode* a = root.addSubDirNode(std::make_unique<DirNode>(dir(1, 0, "a"), &root, 1));
  DirNode* b = a->addSubDirNode(std::make_unique<DirNode>(dir(2, 1, "b"), a, 1));
  DirNode* c = b->addSubDirNode(std::make_unique<DirNode>(dir(3, 2, "c"), b, 0));
  FileNode* f = c->addSubFileNode(std::make_unique<FileNode>(file(4, 3, "f", "txt"), c, 1));
  FileNode* g = a->addSubFileNode(std::make_unique<FileNode>(file(5, 1, "g", ""), a, 0));
  // Starts from a known state: the nodes were built with a mix of 1 and 0, and clearing the top
  // folder must bring its whole subtree to 0.
  a->applyChosenState(0);
  for (ChooserNode* n : std::initializer_list<ChooserNode*>{a, b, c, f, g}) {
    EXPECT_EQ(n->getChosenState(), 0);
  }
  // 1 marks the folder that was chosen itself, 2 a node covered by a chosen ancestor. The cover
  // reaches every depth, down to f three levels below, and a covered node refuses selection for
  // all three kinds, so it can't be chosen a second time.
  a->applyChosenState(1);
  EXPECT_EQ(a->getChosenState(), 1);
  for (ChooserNode* n : std::initializer_list<ChooserNode*>{b, c, f, g}) {
    EXPECT_EQ(n->getChosenState(), 2);
    EXPECT_EQ(n->getNodeState(), 1);
    for (int kind : {0, 1, 2}) EXPECT_FALSE(n->isSelectable(kind));
  }
  // Children: folders first, then files.
  EXPECT_EQ(a->getSubNodesCount(), 2u);
  EXPECT_EQ(a->getSubNodeAtIndex(0), b);
  EXPECT_EQ(a->getSubNodeAtIndex(1), g);
  EXPECT_EQ(g->objectValueForItem(), "g");
  EXPECT_EQ(f->objectValueForItem(), "f.txt");
  EXPECT_TRUE(root.getSubNodeAtIndex(0)->isFolder());
}

TEST(ChooserNodes, AllowedKindsLeavesAndTheHitStrip) {
  DirNode root(QVDirInfo(), nullptr, 0);
  // Has to run before children are added: a folder counts as a leaf while it is empty, and the
  // same root answers false further down.
  EXPECT_TRUE(root.isLeafItem());
  DirNode* empty = root.addSubDirNode(std::make_unique<DirNode>(dir(1, 0, "e"), &root, 0));
  FileNode* f = root.addSubFileNode(std::make_unique<FileNode>(file(2, 0, "f", ""), &root, 0));
  EXPECT_TRUE(empty->isLeafItem());
  EXPECT_TRUE(f->isLeafItem());
  EXPECT_FALSE(root.isLeafItem());
  // The argument says what the chooser accepts: 0 folders, 1 files, 2 both.
  EXPECT_TRUE(empty->isSelectable(0));
  EXPECT_FALSE(empty->isSelectable(1));
  EXPECT_TRUE(empty->isSelectable(2));
  EXPECT_FALSE(f->isSelectable(0));
  EXPECT_TRUE(f->isSelectable(1));
  EXPECT_TRUE(f->isSelectable(2));

  // The row covers x from 10 and y from 40 to 61. The strip ends 16 pixels from the row's left
  // edge, inclusive, so x = 26 hits and x = 27 misses. The last point is within the strip's width
  // but at y = 63, below the row.
  const QRect row(10, 40, 200, 22);
  EXPECT_TRUE(ButtonCellWithCheckBox::hitTestForEvent(QPoint(10 + 16, 50), row));
  EXPECT_FALSE(ButtonCellWithCheckBox::hitTestForEvent(QPoint(10 + 17, 50), row));
  EXPECT_FALSE(ButtonCellWithCheckBox::hitTestForEvent(QPoint(10 + 5, 63), row));
}

}  // namespace
}  // namespace vx::mail
