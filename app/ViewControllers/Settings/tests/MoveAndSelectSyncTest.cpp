// The sync-folder move (chooser, destination, engine codes and their texts,
// the sidebar bookmark) and the selective-sync change (form conversion,
// confirmation, the list handed to the hub).
#include <QComboBox>
#include <QProgressBar>
#include <filesystem>
#include <thread>

#include "app/ViewControllers/Settings/ExcludeDirForms.h"
#include "app/ViewControllers/Settings/SettingsTexts.h"
#include "app/ViewControllers/Settings/tests/SettingsFixture.h"
#include "foundation/base/QVErrorCodes.h"
#include "platform/GtkBookmarks.h"

namespace vx::testing {
namespace {

TEST(ExcludeDirFormsTest, BothDirections) {
  std::string root = "/Users/a/VexaDrive/";
  EXPECT_EQ(excludeDirsToSheetForm({"/users/a/vexadrive/docs/", "/users/a/vexadrive/a/b/"}, root),
            (std::vector<std::string>{"/docs/", "/a/b/"}));
  EXPECT_EQ(excludeDirsToStoredForm({"/docs/"}, root),
            std::vector<std::string>{"/Users/a/VexaDrive/docs/"});
  // Entries outside the root are left out rather than cut at a wrong place.
  EXPECT_EQ(excludeDirsToSheetForm({"/users/b/x/", "/users/a/vexadrivex/y/"}, root),
            std::vector<std::string>{});
  // A root in another script is matched in the store's lower case.
  EXPECT_EQ(excludeDirsToSheetForm({"/дом/vexadrive/x/"}, "/ДОМ/VexaDrive/"),
            std::vector<std::string>{"/x/"});
}

class MoveAndSelectSyncTest : public SettingsFixture {
 protected:
  void finishMove(int32_t code, bool fromAnotherThread = false) {
    ASSERT_FALSE(log_.moveCallbacks.empty());
    auto done = log_.moveCallbacks.back();
    if (fromAnotherThread) {
      std::thread([done, code] { done(code); }).join();
    } else {
      done(code);
    }
    ASSERT_TRUE(pumpUntil([&] { return !window_->isMovingRootDir(); }));
  }
  std::vector<std::string> bookmarkUris() {
    platform::GtkBookmarks marks(platform::GtkBookmarks::defaultFilePath());
    std::vector<platform::GtkBookmarks::Bookmark> list;
    EXPECT_EQ(marks.list(list), 0);
    std::vector<std::string> uris;
    for (const auto& b : list) uris.push_back(b.uri);
    return uris;
  }
  void chooseOther(MainSettingWindowController& w) {
    w.moveRootDirButton->setCurrentIndex(w.moveRootDirButton->count() - 1);
    emit w.moveRootDirButton->activated(w.moveRootDirButton->count() - 1);
  }
};

TEST_F(MoveAndSelectSyncTest, ChoosingTheCurrentPlaceOrCancellingDoesNothing) {
  auto& w = openWindow();
  chosenFolder_ = dir_ + "/Home/a";
  chooseOther(w);
  ASSERT_EQ(chooserStarts_, std::vector<std::string>{dir_ + "/Home/a"}) << "starts beside the root";
  chosenFolder_ = std::nullopt;
  chooseOther(w);
  EXPECT_TRUE(log_.moveDestinations.empty());
  EXPECT_EQ(w.currentAlert(), nullptr) << "no message";
  EXPECT_EQ(w.moveRootDirButton->currentIndex(), 0);
}

TEST_F(MoveAndSelectSyncTest, FailedMovesShowTheirTexts) {
  auto& w = openWindow();
  std::filesystem::create_directories(dir_ + "/Data/VexaDrive");
  chosenFolder_ = dir_ + "/Data/";
  chooseOther(w);
  ASSERT_EQ(log_.moveDestinations, std::vector<std::string>{dir_ + "/Data/VexaDrive/"});
  EXPECT_TRUE(w.isMovingRootDir());
  EXPECT_FALSE(w.moveRootDirButton->isEnabled()) << "no second move while one runs";
  EXPECT_FALSE(w.movingProgressIndicator->isHidden());
  // A second request while moving does not reach the chooser or the engine.
  w.moveRootDir();
  EXPECT_EQ(chooserStarts_.size(), 1u);
  EXPECT_EQ(log_.moveDestinations.size(), 1u);

  finishMove(kQVRootDirExists, /*fromAnotherThread=*/true);
  EXPECT_TRUE(w.moveRootDirButton->isEnabled());
  EXPECT_TRUE(w.movingProgressIndicator->isHidden());
  ASSERT_NE(w.currentAlert(), nullptr);
  EXPECT_EQ(w.currentAlert()->text(), QStringLiteral("目录迁移失败"));
  EXPECT_EQ(w.currentAlert()->informativeText(),
            QStringLiteral("\n目标目录下已存在“VexaDrive”目录，请重新选择"));
  EXPECT_EQ(w.currentAlert()->findChild<QPushButton*>("defaultButton")->text(),
            QStringLiteral("确定"));
  EXPECT_EQ(w.currentAlert()->findChild<QPushButton*>("alternateButton"), nullptr);
  pressAlert(true);
  EXPECT_EQ(w.userSettingInfo().rootDir, root_);

  chooseOther(w);
  finishMove(kQVRootDirMoveFailed);
  ASSERT_NE(w.currentAlert(), nullptr);
  EXPECT_EQ(w.currentAlert()->informativeText(),
            QStringLiteral("\n源目录写锁，请关闭正在使用中的文件后，再次尝试迁移"));
  pressAlert(true);
  EXPECT_EQ(w.moveRootDirButton->itemText(0), QStringLiteral("a"));
  EXPECT_TRUE(log_.selectSyncLists.empty());
}

TEST_F(MoveAndSelectSyncTest, SuccessfulMoveRetitlesAndBookmarks) {
  {
    platform::GtkBookmarks marks(platform::GtkBookmarks::defaultFilePath());
    ASSERT_EQ(marks.prepend("file://" + dir_ + "/Home/a/VexaDrive", "VexaDrive"), 0);
    ASSERT_EQ(marks.prepend("file:///srv/other", ""), 0);
  }
  auto& w = openWindow();
  chosenFolder_ = dir_ + "/Data";
  chooseOther(w);
  finishMove(kQVSuccess, /*fromAnotherThread=*/true);
  EXPECT_EQ(w.currentAlert(), nullptr);
  EXPECT_EQ(w.userSettingInfo().rootDir, dir_ + "/Data/VexaDrive/");
  EXPECT_EQ(w.moveRootDirButton->itemText(0), QStringLiteral("Data"));
  EXPECT_EQ(w.moveRootDirButton->currentIndex(), 0);
  auto uris = bookmarkUris();
  ASSERT_FALSE(uris.empty());
  EXPECT_EQ(uris.front(), "file://" + dir_ + "/Data/VexaDrive") << "the new root comes first";
  EXPECT_EQ(std::count(uris.begin(), uris.end(), "file://" + dir_ + "/Home/a/VexaDrive"), 0)
      << "the old place is no longer bookmarked";
  EXPECT_EQ(std::count(uris.begin(), uris.end(), "file:///srv/other"), 1);

  // A completion for a window that is gone is dropped.
  chooseOther(w);  // chooser answers Data again: same as the new root, nothing
  EXPECT_EQ(log_.moveDestinations.size(), 1u);
  chosenFolder_ = dir_ + "/Elsewhere";
  chooseOther(w);
  auto done = log_.moveCallbacks.back();
  window_.reset();
  done(kQVSuccess);
  QApplication::processEvents();
}

TEST_F(MoveAndSelectSyncTest, SelectiveSyncRoundTrip) {
  struct Opened {
    int64_t userID = 0;
    std::vector<std::string> excludeDirs;
    bool isCached = true;
    std::function<void(bool, std::vector<std::string>)> done;
  };
  std::vector<Opened> opened;
  MainSettingDependencies deps = dependencies();
  deps.openSelectSync = [&](QWidget* parent, int64_t userID, std::vector<std::string> excludeDirs,
                            bool isCached, std::vector<QVDirInfo>& myFolders,
                            std::map<std::string, std::vector<QVDirInfo>>& groupFolders,
                            std::function<void(bool, std::vector<std::string>)> done) {
    EXPECT_EQ(parent, window_.get());
    EXPECT_TRUE(myFolders.empty());
    EXPECT_TRUE(groupFolders.empty());
    opened.push_back({userID, std::move(excludeDirs), isCached, std::move(done)});
  };
  auto& w = openWindow(recordingActions(), std::move(deps));
  w.selectSyncButton->click();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].userID, userID_);
  EXPECT_FALSE(opened[0].isCached) << "the sheet lists the server afresh";
  // The store's lower case and order are kept for folders already excluded.
  EXPECT_EQ(opened[0].excludeDirs, (std::vector<std::string>{"/photos/2013/", "/docs/"}));

  // Confirmed without a change: the hub gets absolute paths under the root
  // as the root is spelled.
  opened[0].done(true, opened[0].excludeDirs);
  ASSERT_NE(w.currentAlert(), nullptr);
  EXPECT_EQ(w.currentAlert()->text(), QString::fromUtf8(kSelectiveSyncConfirmTitleString));
  EXPECT_EQ(w.currentAlert()->informativeText(),
            QString::fromUtf8(kSelectiveSyncConfirmBodyString));
  EXPECT_EQ(w.currentAlert()->findChild<QPushButton*>("defaultButton")->text(),
            QStringLiteral("更新"));
  pressAlert(true);
  ASSERT_EQ(log_.selectSyncLists.size(), 1u);
  EXPECT_EQ(log_.selectSyncLists[0],
            (std::vector<std::string>{root_ + "photos/2013/", root_ + "docs/"}));

  // Sheet confirmed, alert cancelled: nothing is sent.
  w.selectSync();
  opened.back().done(true, {"/new/"});
  pressAlert(false);
  // Sheet cancelled: no alert, nothing sent.
  w.selectSync();
  opened.back().done(false, {});
  EXPECT_EQ(w.currentAlert(), nullptr);
  EXPECT_EQ(log_.selectSyncLists.size(), 1u);
  // The next opening reloads from the store, not the cancelled edit.
  EXPECT_EQ(opened.back().excludeDirs, (std::vector<std::string>{"/photos/2013/", "/docs/"}));

  // An empty list confirmed leaves no folder out.
  w.selectSync();
  opened.back().done(true, {});
  pressAlert(true);
  ASSERT_EQ(log_.selectSyncLists.size(), 2u);
  EXPECT_TRUE(log_.selectSyncLists[1].empty());
}

}  // namespace
}  // namespace vx::testing
