// The tray icon's states, the syncing animation on a manual clock, the
// highlight while the menu is open, and the tooltip from the logger.
#include <gtest/gtest.h>

#include <thread>

#include "app/StatusItem/StatusItemController.h"
#include "app/StatusItem/tests/StatusTestSupport.h"
#include "foundation/dispatch/Clock.h"
#include "foundation/dispatch/MainQueue.h"
#include "platform/qt/RecordingTrayIcon.h"
#include "sdk/tests/TempFolder.h"

namespace vx::testing {
namespace {

using namespace std::chrono_literals;

class StatusItemControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    statusApp();
    main_.bindToCurrentThread();
    logger_ = std::make_unique<QVLogger>(tmp_.path(), clock_, main_, "1.0");
    item_ = std::make_unique<StatusItemController>(tray_, *logger_, main_);
    logger_->startWith(&item_->statusItemView());
  }
  void TearDown() override {
    logger_->startWith(nullptr);
    item_.reset();
    logger_.reset();
  }
  // The icon lines written since the last call.
  std::vector<std::string> icons() {
    std::vector<std::string> out;
    for (size_t i = seen_; i < tray_.lines.size(); ++i) {
      if (tray_.lines[i].rfind("icon ", 0) == 0) out.push_back(tray_.lines[i].substr(5));
    }
    seen_ = tray_.lines.size();
    return out;
  }
  void advance(std::chrono::milliseconds by) {
    clock_.advance(by);
    main_.drain();
  }

  TempFolder tmp_;
  ManualClock clock_;
  MainQueue main_{clock_};
  platform::RecordingTrayIcon tray_;
  std::unique_ptr<QVLogger> logger_;
  std::unique_ptr<StatusItemController> item_;
  size_t seen_ = 0;
};

TEST_F(StatusItemControllerTest, IconFollowsTheSyncStatesInCallOrder) {
  EXPECT_EQ(icons(), std::vector<std::string>{"tray_connecting tray_connecting_clicked"});
  // From the engine's thread, as the engine calls them.
  std::thread engine([this] {
    item_->startSyncing();
    item_->finishSyncing();
    item_->startSyncing();
    item_->partialSyncing();
    item_->showPaused();
    item_->showConnecting();  // network loss
    item_->showError();       // root folder missing
  });
  engine.join();
  main_.drain();
  EXPECT_EQ(icons(), (std::vector<std::string>{
                         "tray_syncing1 tray_syncing1_clicked",
                         "tray_syncdone tray_syncdone_clicked",
                         "tray_syncing1 tray_syncing1_clicked",
                         "tray_warning tray_warning_clicked",
                         "tray_pause tray_pause_clicked",
                         "tray_connecting tray_connecting_clicked",
                         "tray_error tray_error_clicked",
                     }));
  EXPECT_FALSE(item_->isAnimating());
  advance(5s);
  EXPECT_TRUE(icons().empty());  // no frame after the stop
}

TEST_F(StatusItemControllerTest, TwoStartsKeepOneTimerAndEachAdvancesAFrame) {
  icons();
  item_->startSyncing();
  item_->startSyncing();
  main_.drain();
  // The first start shows frame 1 and then restarts the count at 0; the
  // second advances from there.
  EXPECT_EQ(icons(), (std::vector<std::string>{"tray_syncing1 tray_syncing1_clicked",
                                               "tray_syncing1 tray_syncing1_clicked"}));
  advance(599ms);
  EXPECT_TRUE(icons().empty());
  advance(1ms);  // one timer: one frame per 0.6 s
  EXPECT_EQ(icons(), std::vector<std::string>{"tray_syncing0 tray_syncing0_clicked"});
  advance(600ms);
  EXPECT_EQ(icons(), std::vector<std::string>{"tray_syncing1 tray_syncing1_clicked"});
  item_->finishSyncing();
  main_.drain();
  EXPECT_EQ(icons(), std::vector<std::string>{"tray_syncdone tray_syncdone_clicked"});
  advance(1200ms);
  EXPECT_TRUE(icons().empty());
}

TEST_F(StatusItemControllerTest, FinishResetsTheTooltipAndMenuHighlightsTheIcon) {
  logger_->setTooltipText(kTooltipProgress, "正在上传 a.txt");
  logger_->setTooltipText(kTooltipError, "出错了");
  item_->finishSyncing();  // also without a running animation
  main_.drain();
  advance(600ms);
  EXPECT_EQ(tray_.iconName(), "tray_syncdone");
  EXPECT_NE(tray_.toolTip().find("所有文件都已同步"), std::string::npos) << tray_.toolTip();
  EXPECT_EQ(tray_.toolTip().find("出错了"), std::string::npos) << tray_.toolTip();
  EXPECT_EQ(tray_.toolTip().find("正在上传"), std::string::npos) << tray_.toolTip();

  QMenu loggedIn, notLoggedIn;
  loggedIn.setObjectName("in");
  notLoggedIn.setObjectName("out");
  item_->setMenus(&notLoggedIn, &loggedIn);
  item_->setMenuState(StatusItemMenu::LoggedIn);
  EXPECT_EQ(tray_.menu(), &loggedIn);
  tray_.openMenu();
  EXPECT_TRUE(item_->hasActiveIcon());
  tray_.closeMenu();
  EXPECT_FALSE(item_->hasActiveIcon());
  item_->setMenuState(StatusItemMenu::None);  // root folder missing: no menu
  EXPECT_EQ(tray_.menu(), nullptr);
}

}  // namespace
}  // namespace vx::testing
