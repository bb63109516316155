// The chooser sheet against the local Movari service: listing the own
// space, the tree and its check states, OK's enabling, reload, and a
// listing refused for the token.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QColumnView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <nlohmann/json.hpp>

#include "mailplugin/VXChooserWindowController.h"
#include "mailplugin/tests/ServiceFixture.h"

namespace vx::mail {
namespace {

// Runs a real chooser sheet against the fixture's service and checks its tree, its chosen lists
// and its buttons. makeSheet() hooks a callback that records every finished listing in lastCode_
// and listings_, and waitListings() blocks until enough have come in. Only then do the tests fetch
// nodes by row through at(), toggle them with setObjectValue() and compare paths from the sheet's
// lists. A listing finishes after the constructor has returned, so a test that touches nodes
// earlier finds no root.
class ChooserSheetTest : public test::MailServiceFixture {
 protected:
  // The callback captures the fixture and is installed after construction, which works because the
  // listing's result arrives later. The sheet must not outlive the fixture; each test keeps it in
  // a local.
  std::unique_ptr<VXChooserWindowController> makeSheet() {
    auto sheet = std::make_unique<VXChooserWindowController>(kDisplayAllMode, 2, 1, *client_);
    sheet->setOnListingDone([this](QVResult code) {
      lastCode_ = code;
      ++listings_;
    });
    return sheet;
  }
  bool waitListings(int n) {
    // The count runs over all sheets of a test and is never reset, so a second listing is awaited
    // with 2, whichever sheet started it.
    return test::waitFor([&] { return listings_ >= n; });
  }
  // The node at a path of row indexes from the root.
  static ChooserNode* at(VXChooserWindowController& s, std::initializer_list<size_t> rows) {
    // Nothing is checked here: a null root or a row out of range would crash the test. The rows
    // {0, 0, 0} lead through Docs and Inner to deep.txt.
    ChooserNode* n = s.rootNode();
    for (size_t r : rows) n = n->getSubNodeAtIndex(r);
    return n;
  }
  static std::vector<std::string> folderPaths(const VXChooserWindowController& s) {
    std::vector<std::string> out;
    for (const auto& d : *s.chosenFolders()) out.push_back(d.dirAbsPath);
    return out;
  }
  static std::vector<std::string> filePaths(const VXChooserWindowController& s) {
    std::vector<std::string> out;
    for (const auto& f : *s.chosenFiles()) out.push_back(f.fileAbsPath);
    return out;
  }

  QVResult lastCode_ = 1;
  int listings_ = 0;
};

TEST_F(ChooserSheetTest, TargetZeroListsTheSignedInUsersOwnSpace) {
  plantTree();
  std::vector<QVDirInfo> folders;
  std::vector<QVFileInfo> files;
  service_->clearRequests();
  ASSERT_EQ(client_->getServerDirSync(0, folders, files), kQVSuccess);
  EXPECT_EQ(folders.size(), 3u);
  EXPECT_EQ(files.size(), 3u);
  auto requests = service_->requests();
  ASSERT_FALSE(requests.empty());
  const auto& r = requests.back();
  EXPECT_EQ(r.command(), "1");
  EXPECT_EQ(r.header("tuid"), std::to_string(userID_));
  // Target 0 is sent as the user's own id. Comparing parsed JSON keeps the check independent of
  // spacing.
  EXPECT_EQ(nlohmann::json::parse(r.form.at("c")), nlohmann::json({{"id", userID_}}));

  // Signed out: neither a user nor a token goes out, and the lists stay.
  client_->loginWithUserID(0, std::nullopt, std::nullopt);
  EXPECT_EQ(client_->getServerDirSync(0, folders, files), kQVLoginRequired);
  EXPECT_FALSE(service_->requests().back().hasHeader("tuid"));
  EXPECT_FALSE(service_->requests().back().hasHeader("accesstoken"));
  EXPECT_EQ(folders.size(), 3u);
}

TEST_F(ChooserSheetTest, TickingCoversDescendantsAndAParentReplacesItsChosenFolders) {
  plantTree();
  auto sheet = makeSheet();
  EXPECT_FALSE(sheet->refreshButton()->isEnabled());
  EXPECT_EQ(sheet->refreshButton()->text(), "加载中...");
  ASSERT_TRUE(waitListings(1));
  ASSERT_EQ(lastCode_, kQVSuccess);
  // The totals cover the whole tree: Docs, Inner and music, then top.txt, a.txt and deep.txt. The
  // root itself has just three rows.
  EXPECT_EQ(sheet->progressTextField()->text(), "文件夹总数：3，文件总数：3");
  EXPECT_EQ(sheet->refreshButton()->text(), "重新加载");
  EXPECT_TRUE(sheet->refreshButton()->isEnabled());

  // Root: Docs, music (folders first), then top.txt.
  DirNode* root = sheet->rootNode();
  ASSERT_EQ(root->getSubNodesCount(), 3u);
  EXPECT_EQ(at(*sheet, {0})->objectValueForItem(), "Docs");
  EXPECT_EQ(at(*sheet, {1})->objectValueForItem(), "music");
  EXPECT_EQ(at(*sheet, {2})->objectValueForItem(), "top.txt");
  ChooserNode* docs = at(*sheet, {0});
  ChooserNode* inner = at(*sheet, {0, 0});
  ChooserNode* deep = at(*sheet, {0, 0, 0});
  ChooserNode* aTxt = at(*sheet, {0, 1});
  EXPECT_EQ(inner->absPath(), "/Docs/Inner/");
  EXPECT_EQ(deep->absPath(), "/Docs/Inner/deep.txt");
  EXPECT_FALSE(sheet->updateButton()->isEnabled());

  sheet->setObjectValue(inner);
  EXPECT_EQ(folderPaths(*sheet), std::vector<std::string>{"/Docs/Inner/"});
  // State 2 means covered by a ticked folder above, 1 ticked itself, 0 neither. A covered node
  // adds no path of its own to the lists.
  EXPECT_EQ(deep->getChosenState(), 2);
  EXPECT_TRUE(sheet->updateButton()->isEnabled());
  sheet->setObjectValue(aTxt);
  EXPECT_EQ(filePaths(*sheet), std::vector<std::string>{"/Docs/a.txt"});

  // The parent replaces the folder below it; the file ticked before stays.
  sheet->setObjectValue(docs);
  EXPECT_EQ(folderPaths(*sheet), std::vector<std::string>{"/Docs/"});
  EXPECT_EQ(filePaths(*sheet), std::vector<std::string>{"/Docs/a.txt"});
  for (ChooserNode* n : {inner, deep, aTxt}) {
    // a.txt was ticked itself and still has its record, yet it reports 2: a ticked ancestor
    // outranks the node's own tick.
    EXPECT_EQ(n->getChosenState(), 2);
    EXPECT_FALSE(sheet->model().data(sheet->model().indexOf(n), kSelectableRole).toBool());
    EXPECT_EQ(sheet->model().data(sheet->model().indexOf(n), Qt::CheckStateRole).toInt(),
              Qt::Checked);
  }
  // A covered row does not toggle.
  sheet->setObjectValue(inner);
  EXPECT_EQ(folderPaths(*sheet), std::vector<std::string>{"/Docs/"});
  // Unticking clears the subtree; the file's record stays chosen.
  sheet->setObjectValue(docs);
  EXPECT_TRUE(sheet->chosenFolders()->empty());
  EXPECT_EQ(deep->getChosenState(), 0);
  // Node state and list disagree here on purpose: the row shows unticked while its path is still
  // listed, so neither can be derived from the other.
  EXPECT_EQ(aTxt->getChosenState(), 0);
  EXPECT_EQ(filePaths(*sheet), std::vector<std::string>{"/Docs/a.txt"});
}

TEST_F(ChooserSheetTest, OkIsEnabledOnlyWhileTheChoiceDiffersFromTheOneAtOpening) {
  plantTree();
  auto sheet = makeSheet();
  ASSERT_TRUE(waitListings(1));
  ChooserNode* top = at(*sheet, {2});
  ChooserNode* music = at(*sheet, {1});
  sheet->setObjectValue(top);
  EXPECT_TRUE(sheet->updateButton()->isEnabled());

  // This makes the present choice, top.txt, the new baseline and rebuilds the tree, so node
  // pointers taken earlier must not be used again.
  sheet->reloadChosenData();  // shown again
  EXPECT_FALSE(sheet->updateButton()->isEnabled());
  top = at(*sheet, {2});  // the tree was rebuilt from the lists
  music = at(*sheet, {1});
  EXPECT_EQ(top->getChosenState(), 1);
  sheet->setObjectValue(music);
  EXPECT_TRUE(sheet->updateButton()->isEnabled());
  // The second toggle brings back the baseline, which shows that contents are compared and not
  // clicks counted.
  sheet->setObjectValue(music);
  EXPECT_FALSE(sheet->updateButton()->isEnabled());
  // Now the choice is empty while the baseline holds top.txt. That is a difference too, so OK is
  // enabled for an empty choice.
  sheet->setObjectValue(top);
  EXPECT_TRUE(sheet->updateButton()->isEnabled());
}

TEST_F(ChooserSheetTest, ReloadAsksFirstAndConfirmingDropsTheChoice) {
  plantTree();
  auto sheet = makeSheet();
  sheet->window()->show();
  ASSERT_TRUE(waitListings(1));
  sheet->setObjectValue(at(*sheet, {1}));
  ASSERT_EQ(sheet->chosenFolders()->size(), 1u);

  // The call returns while the question is still open, which lets the test reach the alert and
  // click its buttons.
  sheet->reloadClicked();
  QMessageBox* alert = sheet->reloadAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->windowTitle(), "注意");
  EXPECT_EQ(alert->text(), "重新加载服务器最新文件结构会重置你既有的选择，确定加载吗？");
  QAbstractButton* cancel = nullptr;
  QAbstractButton* confirm = nullptr;
  for (QAbstractButton* b : alert->buttons()) {
    if (b->text() == "取消") cancel = b;
    if (b->text() == "确定") confirm = b;
  }
  ASSERT_TRUE(cancel && confirm);
  cancel->click();
  QApplication::processEvents();
  EXPECT_EQ(listings_, 1);
  EXPECT_EQ(sheet->chosenFolders()->size(), 1u);

  // Created after the cancelled reload, so a total of 4 folders can only come from a fresh
  // listing.
  ASSERT_NE(service_->createFolderAt(userID_, "/new/"), 0);
  sheet->reloadClicked();
  ASSERT_NE(sheet->reloadAlert(), nullptr);
  for (QAbstractButton* b : sheet->reloadAlert()->buttons()) {
    if (b->text() == "确定") b->click();
  }
  // Confirming empties the choice at once, before the new listing is awaited.
  EXPECT_TRUE(sheet->chosenFolders()->empty());
  ASSERT_TRUE(waitListings(2));
  EXPECT_EQ(sheet->progressTextField()->text(), "文件夹总数：4，文件总数：3");
  // Folders come before files, so "new" takes row 2 and pushes top.txt to row 3.
  EXPECT_EQ(at(*sheet, {2})->objectValueForItem(), "new");
}

TEST_F(ChooserSheetTest, ClicksToggleOnlyInTheCheckBoxStrip) {
  plantTree();
  auto sheet = makeSheet();
  sheet->window()->show();
  ASSERT_TRUE(waitListings(1));
  QApplication::processEvents();
  QAbstractItemView* column = nullptr;
  // A column view holds one item view per open column. The one wanted shows the sheet's model from
  // its top level, hence the invalid root index.
  for (auto* v : sheet->dirBrowser()->findChildren<QAbstractItemView*>()) {
    if (v->model() == &sheet->model() && v->rootIndex() == QModelIndex()) column = v;
  }
  ASSERT_NE(column, nullptr);
  const QModelIndex music = sheet->model().index(1, 0);
  const QRect rect = column->visualRect(music);
  // 30 pixels into the row misses the check box strip and 8 pixels hits it; both clicks are at the
  // row's middle height.
  QTest::mouseClick(column->viewport(), Qt::LeftButton, {},
                    QPoint(rect.x() + 30, rect.center().y()));
  EXPECT_TRUE(sheet->chosenFolders()->empty());
  QTest::mouseClick(column->viewport(), Qt::LeftButton, {},
                    QPoint(rect.x() + 8, rect.center().y()));
  ASSERT_EQ(sheet->chosenFolders()->size(), 1u);
  EXPECT_EQ(sheet->chosenFolders()->front().dirAbsPath, "/music/");
}

TEST_F(ChooserSheetTest, EmptySpaceAndRefusedTokens) {
  auto sheet = makeSheet();
  ASSERT_TRUE(waitListings(1));
  EXPECT_EQ(sheet->progressTextField()->text(), "文件夹总数：0，文件总数：0");
  // An empty space still gets a root node, just without children. A null root, as in the refused
  // case below, means no listing succeeded.
  EXPECT_TRUE(sheet->rootNode()->isLeafItem());

  int refused = 0;
  // The user id stays valid and only the token is wrong, so the refusal is due to the token.
  client_->loginWithUserID(userID_, std::string("not-a-token"), std::nullopt);
  auto second = makeSheet();
  second->setOnTokenRefused([&refused] { ++refused; });
  ASSERT_TRUE(waitListings(2));
  EXPECT_EQ(lastCode_, kQVLoginRequired);
  EXPECT_EQ(second->progressTextField()->text(),
            "文件结构加载失败，异常原因：为了您的账号安全，请重新登录");
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(second->rootNode(), nullptr);
  // The button is enabled again after a failure too, so the user can retry.
  EXPECT_TRUE(second->refreshButton()->isEnabled());
}

}  // namespace
}  // namespace vx::mail
