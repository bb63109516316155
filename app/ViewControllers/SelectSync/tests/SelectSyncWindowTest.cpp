// The selective-sync sheet as a window, against the local Movari service.
#include <gtest/gtest.h>

#include <QColumnView>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include "app/ViewControllers/SelectSync/ButtonCellWithCheckBox.h"
#include "app/ViewControllers/SelectSync/SelectSyncTreeModel.h"
#include "app/ViewControllers/SelectSync/SelectSyncWindowController.h"
#include "app/ViewControllers/SelectSync/tests/UiTestSupport.h"
#include "foundation/store/DBAccessor.h"
#include "foundation/store/LocalFolderNames.h"
#include "sdk/tests/ServiceFixture.h"
#include "sdk/tests/TempFolder.h"

namespace vx {
namespace {

using List = std::vector<std::string>;
const std::string kGroupRoot = std::string("/") + kLocalGroupRootDir + "/";

class SelectSyncWindowTest : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    test::uiApp(onDisplay());
    ServiceFixture::SetUp();
    store_ = std::make_unique<DBAccessor>(temp_.file("movari.db"));
    ASSERT_EQ(store_->initDB([] {}), kQVSuccess);
  }
  virtual bool onDisplay() const { return false; }

  // alice with Photos{2013, 2014} and Work, and the team space Team{Plans}.
  int64_t seedAccount() {
    int64_t id = signIn();
    service_->createFolderAt(id, "/Photos/2013");
    service_->createFolderAt(id, "/Photos/2014");
    service_->createFolderAt(id, "/Work");
    int64_t team = service_->createGroup(id, "Team");
    service_->createFolderAt(team, "/Plans");
    return id;
  }

  std::unique_ptr<SelectSyncWindowController> open(int64_t user, List exclude,
                                                   SelectSyncWindowController::SheetEnded ended) {
    auto wc = std::make_unique<SelectSyncWindowController>(
        user, std::move(exclude), false, std::vector<QVDirInfo>{},
        SelectSyncWindowController::FolderMap{}, std::move(ended),
        SelectSyncServices{client_.get(), store_.get()});
    EXPECT_TRUE(pumpUntil([&] { return !wc->isListing(); }));
    return wc;
  }

  testing::TempFolder temp_;
  std::unique_ptr<DBAccessor> store_;
};

TEST_F(SelectSyncWindowTest, ListsTheServiceTreeAndReturnsTheEditedList) {
  int64_t id = seedAccount();
  int ended = -1;
  List result;
  auto wc = open(id, {"/photos/"}, [&](int code, const List& list) {
    ended = code;
    result = list;
  });
  ASSERT_TRUE(wc->isCached());
  EXPECT_TRUE(wc->feedBackTextField()->text().isEmpty());
  auto& tree = wc->tree();
  ASSERT_NE(tree.findNode("/Photos/2014/"), nullptr);
  EXPECT_EQ(tree.findNode("/Photos/")->syncState, NoSync);
  EXPECT_EQ(tree.findNode("/Photos/2014/")->syncState, NoSync);
  EXPECT_EQ(tree.findNode(kGroupRoot + "Team/Plans/")->syncState, AllSync);
  EXPECT_FALSE(wc->updateButton()->isEnabled());

  wc->checkBoxClicked(*tree.findNode("/Photos/2014/"));
  EXPECT_TRUE(wc->updateButton()->isEnabled());
  EXPECT_EQ(wc->model()->data(wc->model()->indexOf(tree.findNode("/Photos/")),
                              ButtonCellWithCheckBox::SyncStateRole),
            PartSync);
  // Cancel hands back the list it was given, and keeps the working state.
  wc->cancelClicked();
  EXPECT_EQ(ended, 0);
  EXPECT_EQ(result, (List{"/photos/"}));
  EXPECT_EQ(tree.tempExcludeDirs(), (List{"/Photos/2013/"}));

  // Shown again: the same states; Update hands back the working list.
  wc->beginSheet(nullptr);
  EXPECT_EQ(tree.findNode("/Photos/2014/")->syncState, AllSync);
  QTest::mouseClick(wc->updateButton(), Qt::LeftButton);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(result, (List{"/Photos/2013/"}));
  EXPECT_EQ(wc->excludeDirs(), result);
}

// A click in the 14 by 14 box toggles the row; a click on its name selects
// the folder and opens its subfolders instead.
TEST_F(SelectSyncWindowTest, OnlyTheCheckBoxToggles) {
  int64_t id = seedAccount();
  auto wc = open(id, {}, {});
  wc->resize(600, 360);
  wc->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(wc.get()));
  auto views = wc->dirBrowser()->findChildren<QAbstractItemView*>();
  QAbstractItemView* first = nullptr;
  for (auto* v : views) {
    if (v != wc->dirBrowser() && v->isVisible() && !v->rootIndex().isValid()) first = v;
  }
  ASSERT_NE(first, nullptr);
  QModelIndex photos = wc->model()->indexOf(wc->tree().findNode("/Photos/"));
  QRect rect = first->visualRect(photos);
  QTest::mouseClick(first->viewport(), Qt::LeftButton, {}, rect.topLeft() + QPoint(60, 8));
  EXPECT_EQ(wc->tree().findNode("/Photos/")->syncState, AllSync);
  EXPECT_EQ(wc->dirBrowser()->currentIndex(), photos);

  QRect box = ButtonCellWithCheckBox::checkboxFrameForInteriorFrame(rect);
  QTest::mouseClick(first->viewport(), Qt::LeftButton, {}, box.center());
  EXPECT_EQ(wc->tree().findNode("/Photos/")->syncState, NoSync);
  EXPECT_EQ(wc->tree().tempExcludeDirs(), (List{"/Photos/"}));
  EXPECT_TRUE(wc->updateButton()->isEnabled());
}

// A click on a row's box also makes that row the highlighted one.
TEST_F(SelectSyncWindowTest, TheHighlightFollowsTheClickedRow) {
  int64_t id = seedAccount();
  auto wc = open(id, {}, {});
  wc->resize(600, 360);
  wc->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(wc.get()));
  QAbstractItemView* first = nullptr;
  for (auto* v : wc->dirBrowser()->findChildren<QAbstractItemView*>()) {
    if (v != wc->dirBrowser() && v->isVisible() && !v->rootIndex().isValid()) first = v;
  }
  ASSERT_NE(first, nullptr);
  const QModelIndex photos = wc->model()->indexOf(wc->tree().findNode("/Photos/"));
  const QModelIndex work = wc->model()->indexOf(wc->tree().findNode("/Work/"));
  QTest::mouseClick(first->viewport(), Qt::LeftButton, {},
                    first->visualRect(photos).topLeft() + QPoint(60, 8));
  ASSERT_EQ(wc->dirBrowser()->currentIndex(), photos);
  const QRect box = ButtonCellWithCheckBox::checkboxFrameForInteriorFrame(first->visualRect(work));
  QTest::mouseClick(first->viewport(), Qt::LeftButton, {}, box.center());
  EXPECT_EQ(wc->tree().findNode("/Work/")->syncState, NoSync);
  EXPECT_EQ(wc->dirBrowser()->currentIndex(), work);
  EXPECT_TRUE(first->selectionModel()->isSelected(work));
  EXPECT_FALSE(first->selectionModel()->isSelected(photos));
}

// Update is compared with the list the last Update handed back: leaving a
// folder out, updating, and ticking it again is a change.
TEST_F(SelectSyncWindowTest, UpdateComparesWithTheListLastHandedBack) {
  int64_t id = seedAccount();
  List result;
  auto wc = open(id, {}, [&](int, const List& list) { result = list; });
  wc->checkBoxClicked(*wc->tree().findNode("/Work/"));
  ASSERT_TRUE(wc->updateButton()->isEnabled());
  wc->updateClicked();
  EXPECT_EQ(result, (List{"/Work/"}));
  wc->beginSheet(nullptr);
  EXPECT_FALSE(wc->updateButton()->isEnabled()) << "nothing differs from the saved list";
  wc->checkBoxClicked(*wc->tree().findNode("/Work/"));
  EXPECT_TRUE(wc->updateButton()->isEnabled());
  wc->updateClicked();
  EXPECT_EQ(result, List{});
  wc->beginSheet(nullptr);
  wc->checkBoxClicked(*wc->tree().findNode("/Work/"));
  EXPECT_TRUE(wc->updateButton()->isEnabled());
  wc->checkBoxClicked(*wc->tree().findNode("/Work/"));
  EXPECT_FALSE(wc->updateButton()->isEnabled()) << "back to the saved list";
  wc->cancelClicked();
}

TEST_F(SelectSyncWindowTest, SelectAllAndDeselectAllNeverDisableUpdate) {
  int64_t id = seedAccount();
  auto wc = open(id, {}, {});
  wc->deselectAllClicked();
  EXPECT_TRUE(wc->updateButton()->isEnabled());
  EXPECT_EQ(wc->tree().tempExcludeDirs(), (List{"/Photos/", "/Work/", kGroupRoot}));
  wc->selectAllClicked();  // back to the original list, but the button stays
  EXPECT_TRUE(wc->tree().tempExcludeDirs().empty());
  EXPECT_TRUE(wc->updateButton()->isEnabled());
  // A click that restores the original list does disable it.
  wc->checkBoxClicked(*wc->tree().findNode("/Work/"));
  wc->checkBoxClicked(*wc->tree().findNode("/Work/"));
  EXPECT_FALSE(wc->updateButton()->isEnabled());
}

// No answer from the service and nobody signed in to the store: only the
// team-space root is shown, with no error, and nothing counts as cached.
TEST_F(SelectSyncWindowTest, ListingFailureWithoutUserShowsOnlyTheTeamSpaceRoot) {
  int64_t id = seedAccount();
  movari::local::Fault drop;
  drop.command = "3";
  drop.dropConnection = true;
  service_->addFault(drop);
  auto wc = open(id, {}, {});
  EXPECT_FALSE(wc->isCached());
  ASSERT_NE(wc->tree().rootNode(), nullptr);
  ASSERT_EQ(wc->tree().rootNode()->subDirNodes.size(), 1u);
  EXPECT_EQ(wc->tree().rootNode()->subDirNodes[0]->dirAbsPath, kGroupRoot);
  EXPECT_TRUE(wc->feedBackTextField()->text().isEmpty());
}

// With a cache the tree is built at once and no request is sent.
TEST_F(SelectSyncWindowTest, CachedListingSendsNoRequest) {
  int64_t id = seedAccount();
  auto first = open(id, {}, {});
  ASSERT_TRUE(first->isCached());
  service_->clearRequests();
  SelectSyncWindowController again(id, {"/work/"}, true, first->myFolders(), first->groupFolders(),
                                   {}, SelectSyncServices{client_.get(), store_.get()});
  EXPECT_FALSE(again.isListing());
  EXPECT_EQ(again.tree().findNode("/Work/")->syncState, NoSync);
  EXPECT_TRUE(service_->requests().empty());
}

// A name the service gives twice but for letter case: one click decides
// both rows and the sheet says so.
TEST_F(SelectSyncWindowTest, CaseTwinsAreNamedToTheUser) {
  int64_t id = signIn();
  service_->createFolderAt(id, "/Docs");
  int64_t docs = service_->plantFolder(id, 0, "docs");
  if (docs == 0) GTEST_SKIP() << "the service refuses names that differ only in case";
  auto wc = open(id, {}, {});
  ASSERT_NE(wc->tree().findNode("/docs/"), nullptr);
  wc->checkBoxClicked(*wc->tree().findNode("/Docs/"));
  EXPECT_EQ(wc->tree().findNode("/docs/")->syncState, NoSync);
  EXPECT_TRUE(wc->feedBackTextField()->text().contains(QStringLiteral("仅大小写不同")));
  EXPECT_TRUE(wc->feedBackTextField()->text().contains(QStringLiteral("/docs/")));
}

// A listing whose folders cannot be put in a tree: the problem line, an
// empty browser, the completion's message as a warning, nothing cached.
TEST_F(SelectSyncWindowTest, ListingThatCannotBeCompletedShowsTheProblemLine) {
  int64_t id = signIn();
  movari::local::Fault broken;
  broken.command = "3";
  broken.body = "{\"groupNames\": {}, \"Metas\": [{\"userId\": " + std::to_string(id) +
                ", \"dirs\": [{\"id\": 5, \"pid\": 99, \"name\": \"lost\"}]}]}";
  service_->addFault(broken);
  auto wc = open(id, {"/a/"}, {});
  EXPECT_EQ(wc->feedBackTextField()->text(), "您的Movari目录结构异常，请联系产品支持人员");
  EXPECT_EQ(wc->tree().rootNode(), nullptr);
  EXPECT_EQ(wc->model()->rowCount(QModelIndex()), 0);
  EXPECT_FALSE(wc->isCached());
  EXPECT_TRUE(sink_->contains("lost"));
  // Update hands back the list unchanged.
  List result;
  wc->setSheetEnded([&](int, const List& list) { result = list; });
  wc->updateClicked();
  EXPECT_EQ(result, (List{"/a/"}));
}

class SelectSyncScreenshot : public SelectSyncWindowTest {
  bool onDisplay() const override { return true; }
};

TEST_F(SelectSyncScreenshot, MixedStates) {
  int64_t id = seedAccount();
  service_->createFolderAt(id, "/Photos/2014/一个名字非常非常长的文件夹用来检查截断效果");
  auto wc = open(id, {"/photos/2013/"}, {});
  wc->resize(640, 380);
  wc->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(wc.get()));
  wc->dirBrowser()->setCurrentIndex(wc->model()->indexOf(wc->tree().findNode("/Photos/2014/")));
  QTest::qWait(100);
  auto path = test::saveScreenshot(*wc, "selectsync-mixed");
  EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace vx
