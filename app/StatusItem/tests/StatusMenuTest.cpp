// The status menus: item dumps in both states, pause and resume through
// every intermediate title, recent files, quota lines from the local
// service, the feedback choice, About, and screenshots of the open menus.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextBrowser>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/StatusItem/BrisovaAboutWindowController.h"
#include "app/StatusItem/StatusMenu.h"
#include "app/StatusItem/StatusTexts.h"
#include "app/StatusItem/TrayOrWindow.h"
#include "app/StatusItem/tests/StatusTestSupport.h"
#include "app/ViewControllers/Login/tests/WindowManagerDisplay.h"
#include "foundation/dispatch/SerialQueue.h"
#include "platform/qt/RecordingTrayIcon.h"
#include "sdk/tests/ServiceFixture.h"
#include "sdk/tests/TempFolder.h"

namespace vx::testing {
namespace {

// The hub's side, written down.
class RecordingActions : public StatusMenuActions {
 public:
  // Each call appends one word to the shared list, so a test can check both which actions ran and
  // their order across the two menus. The shortcut query is not recorded, because reading it is no
  // action and it would clutter that list.
  void openPreferences() override { calls.push_back("preferences"); }
  void openCastrelWindow() override { calls.push_back("castrel"); }
  std::string castrelShortcutText() const override { return "Ctrl+Alt+K"; }
  void login() override { calls.push_back("login"); }
  void quit() override { calls.push_back("quit"); }
  std::vector<std::string> calls;
};

// An engine that stops and restarts when the test says so, calling back
// from its own thread as the real one does from its queue.
class SteppedEngine : public SyncMenuEngine {
 public:
  // Reports the last state set by finish(), not the last request. While a pause is under way this
  // still answers false.
  bool isPaused() const override { return paused_; }
  // Stores the callback and returns at once, which leaves the menu in its intermediate title until
  // finish() is called. pause() and resume() share one slot, so a second request before finish()
  // replaces the first callback.
  void pause(std::function<void()> paused) override { pending_ = std::move(paused); }
  void resume(std::function<void()> resumed) override { pending_ = std::move(resumed); }
  void revertDiffCheckTime() override { ++reverts; }
  std::string rootPath() const override { return root; }
  // The engine stopped (or restarted): its callback runs on another thread.
  void finish(bool nowPaused) {
    // The state changes before the callback runs, so a callback that asks isPaused() sees the new
    // value.
    paused_ = nowPaused;
    auto fn = std::move(pending_);
    // A moved-from std::function has an unspecified value. Clearing it makes hasPending() answer
    // false, and a request made from inside the callback would be kept, since this line has
    // already run.
    pending_ = nullptr;
    // Joining at once means the callback has returned when finish() does. What it posted to the
    // main queue still waits there until the test drains it.
    std::thread([fn] {
      if (fn) fn();
    }).join();
  }
  bool hasPending() const { return static_cast<bool>(pending_); }
  int reverts = 0;
  std::string root;

 private:
  bool paused_ = false;
  std::function<void()> pending_;
};

// "title", "title [off]", "title [hidden]", "---", submenus as "title >".
std::vector<std::string> dump(QMenu* menu) {
  // Suffixes are added in a fixed order, so a disabled submenu titled "x" reads "x > [off]".
  // Separators are handled first, as they have no title worth printing.
  std::vector<std::string> out;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) {
      out.push_back("---");
      continue;
    }
    std::string line = a->text().toStdString();
    if (a->menu() != nullptr) line += " >";
    if (!a->isEnabled()) line += " [off]";
    if (!a->isVisible()) line += " [hidden]";
    out.push_back(line);
  }
  return out;
}

// Builds the menu on real collaborators: a signed-in client, a store, a logger and a status item.
// The tray, the hub, the engine and the desktop opener are recorded or stepped. The objects hold
// references to one another, so SetUp creates them from the bottom up and TearDown starts again
// from the top.
class StatusMenuTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    statusApp(true);
    // Signing in comes first, and the id is kept because the quota tests need it to set this
    // account's figures on the service.
    accountID_ = signIn();
    // The root ends in a slash, and the tests rely on that when they build paths such as
    // engine_.root + "a.txt".
    engine_.root = tmp_.path() + "/root/";
    std::filesystem::create_directories(engine_.root);
    db_ = makeSignedInStore(tmp_.path(), engine_.root);
    logger_ = std::make_unique<QVLogger>(tmp_.path(), Clock::system(), mainQueue_, "1.0");
    item_ = std::make_unique<StatusItemController>(tray_, *logger_, mainQueue_);
    // The links start from the local service's address, so the pages a test opens can be compared
    // with service_->baseURL().
    pages_ = std::make_unique<SignedInPages>(
        WebLinks(service_->baseURL()), [this](std::string& c) { return client_->getAuthCode(c); },
        opener_, background_);
    feedback_ = std::make_unique<FeedbackUploader>(
        FeedbackUploader::Deps{tmp_.path(), *db_, *client_, background_, Clock::system(), nullptr});
    // The menu takes references to nearly everything built above, so it comes last. The two
    // lambdas read recent_ and alertAnswer_ when they are called, so a test can change either one
    // after SetUp.
    menu_ = std::make_unique<StatusMenu>(StatusMenu::Deps{
        *item_, actions_, engine_, *logger_, *client_, mainQueue_, *pages_, opener_,
        [this](std::vector<std::string>& out) { out = recent_; }, nullptr, feedback_.get(),
        [this](const FeedbackUploader::Alert& alert) {
          // Keeps a copy, so the alert can still be inspected after the call that raised it has
          // returned.
          alerts_.push_back(alert);
          return alertAnswer_;
        },
        "1.0.3", "17"});
  }
  void TearDown() override {
    // The background queue stops first, so that no queued job runs while the objects it might use
    // are being destroyed. The menu then goes before the status item and the logger it refers to.
    background_.shutdown();
    menu_.reset();
    item_.reset();
    logger_.reset();
    db_.reset();
    ServiceFixture::TearDown();
  }
  QAction* named(const char* name) {
    // Searches the signed-in menu alone and gives null for an unknown name. The "login" action
    // belongs to the other menu and has to be looked up there.
    return menu_->statusMenuForAlreadyLogin()->findChild<QAction*>(name);
  }

  TempFolder tmp_;
  int64_t accountID_ = 0;
  std::unique_ptr<DBAccessor> db_;
  platform::RecordingTrayIcon tray_;
  std::unique_ptr<QVLogger> logger_;
  std::unique_ptr<StatusItemController> item_;
  RecordingActions actions_;
  SteppedEngine engine_;
  RecordingDesktopOpener opener_;
  SerialQueue background_{"test.background"};
  std::unique_ptr<SignedInPages> pages_;
  std::unique_ptr<FeedbackUploader> feedback_;
  std::unique_ptr<StatusMenu> menu_;
  std::vector<std::string> recent_;
  std::vector<FeedbackUploader::Alert> alerts_;
  int alertAnswer_ = 0;
};

TEST_F(StatusMenuTest, BothMenusListTheirItemsAndTheTrayOffersTheRightOne) {
  EXPECT_EQ(dump(menu_->statusMenuForNotLogin()),
            (std::vector<std::string>{"登录...", "---", "帮助中心", "关于Brisova", "---", "退出"}));
  EXPECT_EQ(dump(menu_->statusMenuForAlreadyLogin()),
            (std::vector<std::string>{"打开VexaDrive文件夹", "访问Brisova网站", "---",
                                      "最近同步的文件 >", "空间使用情况 >", "---", "暂停同步",
                                      "立即同步", "---", "屏幕投射...", "偏好设置...",
                                      "反馈问题...", "帮助中心", "关于Brisova", "---", "退出"}));
  item_->setMenuState(StatusItemMenu::NotLoggedIn);
  EXPECT_EQ(tray_.menu(), menu_->statusMenuForNotLogin());
  item_->setMenuState(StatusItemMenu::LoggedIn);
  EXPECT_EQ(tray_.menu(), menu_->statusMenuForAlreadyLogin());

  // The hub's actions, the casting hot key, the pages.
  menu_->menuNeedsUpdate();
  // The hub supplies this text, and it is checked after menuNeedsUpdate(), the call that refreshes
  // the menu before it is shown.
  EXPECT_EQ(menu_->castrelMenuItem()->shortcut().toString().toStdString(), "Ctrl+Alt+K");
  menu_->castrelMenuItem()->trigger();
  named("mainSetting")->trigger();
  named("quit")->trigger();
  menu_->statusMenuForNotLogin()->findChild<QAction*>("login")->trigger();
  EXPECT_EQ(actions_.calls, (std::vector<std::string>{"castrel", "preferences", "quit", "login"}));
  named("openRootDir")->trigger();
  named("launchHelpCenter")->trigger();
  named("immediatelySyncMenuItem")->trigger();
  EXPECT_EQ(engine_.reverts, 1);
  // The list is exact, so it also shows that the immediate sync click opened nothing on the
  // desktop.
  EXPECT_EQ(opener_.calls(),
            (std::vector<std::string>{"open " + engine_.root,
                                      "url " + service_->baseURL() + "/help/helpCenter.htm"}));
}

TEST_F(StatusMenuTest, WithoutATrayHostAWindowCarriesTheStateTooltipAndMenu) {
  // The real tray icon, with the availability the test sets.
  bool trayHost = false;
  // The declaration order matters: the host refers to the tray and the item to the host, so
  // destruction in reverse order takes the users away first.
  platform::QtTrayIcon tray;
  // The lambda captures trayHost by reference. Changing the variable does nothing by itself; the
  // host follows it at show() or recheck().
  TrayOrWindow host(tray, [&trayHost] { return trayHost; });
  StatusItemController item(host, *logger_, mainQueue_);
  logger_->startWith(&item.statusItemView());
  item.setMenus(menu_->statusMenuForNotLogin(), menu_->statusMenuForAlreadyLogin());
  item.setMenuState(StatusItemMenu::LoggedIn);
  item.finishSyncing();
  logger_->setTooltipText(kTooltipMain, "Brisova 1.0.3\n已同步 12 个文件");
  mainQueue_.drain();

  host.show();
  ASSERT_TRUE(host.usingWindow());
  StatusWindow& window = host.window();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(tray.isVisible());
  EXPECT_EQ(window.stateLabel->text().toStdString(), host.toolTip());
  EXPECT_FALSE(window.stateLabel->text().isEmpty());
  EXPECT_FALSE(window.iconLabel->pixmap().isNull());
  EXPECT_EQ(window.noteLabel->text().toStdString(), kNoTrayNote);
  // The window's button opens the very menu the tray offers, and its
  // actions reach the hub.
  EXPECT_EQ(window.menuButton->menu(), menu_->statusMenuForAlreadyLogin());
  named("mainSetting")->trigger();
  EXPECT_EQ(actions_.calls, std::vector<std::string>{"preferences"});
  item.setMenuState(StatusItemMenu::NotLoggedIn);
  EXPECT_EQ(window.menuButton->menu(), menu_->statusMenuForNotLogin());
  item.setMenuState(StatusItemMenu::LoggedIn);

  window.adjustSize();
  QTest::qWait(100);
  saveScreenshot(window.grab(), "status-window-without-tray.png");

  // The application's own close (what quitting sends to every window) is
  // not refused, or the application could never end.
  EXPECT_TRUE(window.close());
  // Shown again so that the isVisible() check after the recheck proves the host hid the window,
  // not the close just before.
  window.show();

  // A tray host appears: the tray is used and the window goes; it comes
  // back when the host leaves.
  trayHost = true;
  host.recheck();
  EXPECT_FALSE(host.usingWindow());
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(tray.isVisible());
  trayHost = false;
  host.recheck();
  EXPECT_TRUE(host.usingWindow());
  EXPECT_TRUE(window.isVisible());
  // Takes the fixture's menus back from the local item before it, the host and the tray go out of
  // scope.
  item.setMenus(nullptr, nullptr);
}

TEST_F(StatusMenuTest, PauseAndResumeGoThroughEveryTitle) {
  QAction* item = menu_->pauseOrResumeMenuItem();
  QAction* now = menu_->immediatelySyncMenuItem();
  // Folds three properties into one string: the title, " [off]" while the item is disabled, and "
  // +sync" while the immediate sync item is visible. A paused engine therefore reads "恢复同步" with
  // no suffix.
  auto state = [&] {
    return item->text().toStdString() + (item->isEnabled() ? "" : " [off]") +
           (now->isVisible() ? " +sync" : "");
  };
  // Starts the animation, so that the later isAnimating() check shows that pausing stopped it.
  item_->startSyncing();
  mainQueue_.drain();
  EXPECT_EQ(state(), "暂停同步 +sync");
  item->trigger();
  EXPECT_EQ(state(), "正在暂停中... [off]");
  EXPECT_EQ(logger_->errorTooltip(), std::optional<std::string>("同步暂停中..."));
  item->trigger();  // disabled: the click is ignored
  engine_.finish(true);
  // The engine's callback ran on another thread, so the title and the tray icon are read only
  // after the main queue has been drained.
  mainQueue_.drain();
  EXPECT_EQ(state(), "恢复同步");
  EXPECT_EQ(logger_->errorTooltip(), std::optional<std::string>("同步已暂停"));
  EXPECT_EQ(tray_.iconName(), "tray_pause");
  EXPECT_FALSE(item_->isAnimating());
  item->trigger();
  EXPECT_EQ(state(), "正在恢复中... [off]");
  engine_.finish(false);
  mainQueue_.drain();
  EXPECT_EQ(state(), "暂停同步 +sync");
  // The resume callback was used up and no further request was left with the engine.
  EXPECT_FALSE(engine_.hasPending());
}

TEST_F(StatusMenuTest, RecentFilesShowAtMostFiveAndMissingOnesDisabled) {
  menu_->updateRecentFilesMenu();
  EXPECT_EQ(dump(menu_->recentFilesMenu()), std::vector<std::string>{"... [off]"});
  const std::string r = engine_.root;
  TempFolder::write(r + "a.txt", "a");
  TempFolder::write(r + "c.txt", "c");
  // Six paths, of which two exist. The menu keeps the order, disables the three missing ones among
  // the first five and drops the sixth, "f".
  recent_ = {r + "a.txt", r + "gone.txt", r + "c.txt", r + "d", r + "e", r + "f"};
  menu_->updateRecentFilesMenu();
  EXPECT_EQ(dump(menu_->recentFilesMenu()),
            (std::vector<std::string>{"a.txt", "gone.txt [off]", "c.txt", "d [off]", "e [off]"}));
  // Index 2 is c.txt, an enabled entry; triggering a disabled QAction would do nothing.
  menu_->recentFilesMenu()->actions()[2]->trigger();
  EXPECT_EQ(opener_.calls(), std::vector<std::string>{"reveal " + r + "c.txt"});
}

TEST_F(StatusMenuTest, QuotaLinesAlwaysShowTheCurrentState) {
  // Amounts are in KB: 1536 / 1024 gives 1.5 MB, and 1048576 / 1024 / 1024 gives 1.0 GB. The
  // team's 2048 and 10485760 give 2.0 MB and 10.0 GB in the same way.
  ASSERT_TRUE(service_->setQuota(accountID_, 1536, 1048576));
  const int64_t team = service_->createGroup(accountID_, "设计组");
  ASSERT_NE(team, 0);
  ASSERT_TRUE(service_->setSpaceQuota(team, 2048, 10485760));
  menu_->updateQuotasMenu();
  EXPECT_EQ(dump(menu_->quotasMenu()), std::vector<std::string>{"查询中... [off]"});
  // The querying text is a single action, so two or more mean that the answer has arrived.
  ASSERT_TRUE(pumpUntil([&] { return menu_->quotasMenu()->actions().size() >= 2; }));
  EXPECT_EQ(
      dump(menu_->quotasMenu()),
      (std::vector<std::string>{"个人：已使用：1.5 MB（回收站：0 KB） / 总容量：1.0 GB [off]",
                                "---", "协作区  设计组：已使用：2.0 MB / 总容量：10.0 GB [off]"}));

  // A failed refresh replaces the lines it could not renew.
  movari::local::Fault fault;
  fault.command = "1800";
  fault.headers = {{"e", "9000"}};
  service_->addFault(fault);
  menu_->updateQuotasMenu();
  EXPECT_EQ(dump(menu_->quotasMenu())[0], "查询中... [off]");
  // The count cannot be used here, because the querying text and the failure text are one action
  // each. The wait watches for the first line to change instead.
  ASSERT_TRUE(pumpUntil([&] { return dump(menu_->quotasMenu())[0] != "查询中... [off]"; }));
  EXPECT_EQ(dump(menu_->quotasMenu()),
            std::vector<std::string>{"查询失败，请确认网络连接是否正常 [off]"});
  // And the next success shows the lines alone again.
  service_->clearFaults();
  menu_->updateQuotasMenu();
  // Three actions are the personal line, a separator and the team line. A leftover failure line
  // would make four.
  ASSERT_TRUE(pumpUntil([&] { return menu_->quotasMenu()->actions().size() == 3; }));
  EXPECT_EQ(dump(menu_->quotasMenu())[0].rfind("个人：", 0), 0u);
}

TEST_F(StatusMenuTest, QuotaSubmenuOpenedAtTheScreenEdgeStaysOnTheScreen) {
  ASSERT_TRUE(service_->setQuota(accountID_, 1536, 1048576));
  const int64_t team = service_->createGroup(accountID_, "设计与市场推广部门的共享空间");
  ASSERT_TRUE(service_->setSpaceQuota(team, 2048, 10485760));
  QMenu* quotas = menu_->quotasMenu();
  const QRect screen = quotas->screen()->availableGeometry();
  // Placed near the right edge while it still reads "查询中...".
  quotas->popup(QPoint(screen.right() - 90, screen.top() + 40));
  ASSERT_TRUE(pumpUntil([&] { return quotas->actions().size() == 3; }));
  ASSERT_TRUE(quotas->isVisible());
  EXPECT_GT(quotas->width(), 200) << "the lines are wider than the querying text";
  EXPECT_TRUE(screen.contains(quotas->geometry()))
      << quotas->geometry().x() << "," << quotas->geometry().width();
  quotas->hide();
}

TEST_F(StatusMenuTest, OnlyThePersonalSpaceGivesOneLineWithoutSeparator) {
  QuotaInfo personal;
  personal.type = 1;
  personal.currentQuota = 0;
  personal.recyleQuota = 0;
  // In KB this is 1024 * 1024 * 1024, which reads as 1.0 TB. The figures go straight to the menu,
  // without the service.
  personal.maxQuota = 1073741824;
  menu_->updateQotasItemWithQotasInfo({personal});
  EXPECT_EQ(dump(menu_->quotasMenu()),
            std::vector<std::string>{"个人：已使用：0 KB（回收站：0 KB） / 总容量：1.0 TB [off]"});
  // An empty list clears the submenu, including the line from the call before.
  menu_->updateQotasItemWithQotasInfo({});
  EXPECT_TRUE(dump(menu_->quotasMenu()).empty());
}

TEST_F(StatusMenuTest, FeedbackButtonThatNamesTheDatabaseSendsIt) {
  alertAnswer_ = 0;  // cancel
  // Drops the requests made while signing in, so the empty check at the end is about this click
  // alone.
  service_->clearRequests();
  named("submitLogs")->trigger();
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].title, "无法正常同步？");
  EXPECT_EQ(alerts_[0].defaultButton, "提交日志和数据库");  // a small database
  EXPECT_EQ(alerts_[0].otherButton, "仅提交日志");
  EXPECT_EQ(alerts_[0].alternateButton, "取消");
  // Waits until the work already queued in the background has run. Without it, an upload still in
  // the queue would go unnoticed.
  ASSERT_TRUE(background_.sync([] {}));
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(StatusMenuTest, AboutIsOneWindowWithItsTexts) {
  named("about")->trigger();
  BrisovaAboutWindowController* first = menu_->aboutWindow();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->brandTitleTextField()->text().toStdString(), "Linux版  v1.0.3 (17)");
  const QString text = first->mainTextView()->toPlainText();
  EXPECT_TRUE(text.contains(QStringLiteral("点击阅读完整的《Brisova服务协议》")));
  EXPECT_TRUE(text.contains(QStringLiteral("特别感谢：")));
  // A second call must reuse the window and leave its text as it was, not append the same
  // paragraphs again.
  menu_->about();
  EXPECT_EQ(menu_->aboutWindow(), first);
  EXPECT_EQ(first->mainTextView()->toPlainText(), text);
  EXPECT_TRUE(first->isVisible());
  QTest::qWait(200);
  saveScreenshot(first->grab(), "about-window.png");
  // The agreement's title is a link to the agreement page.
  const QString html = first->mainTextView()->toHtml();
  EXPECT_TRUE(
      html.contains(QString::fromStdString(service_->baseURL() + "/support/agreement.htm")));
  // Ctrl+W closes it, as Escape does, also where no title bar offers a close.
  first->activateWindow();
  // Key shortcuts are matched against the active window, so the key press has to wait until the
  // window manager has activated this one.
  ASSERT_TRUE(QTest::qWaitFor([first] { return QApplication::activeWindow() == first; }));
  QTest::keyClick(first, Qt::Key_W, Qt::ControlModifier);
  EXPECT_FALSE(first->isVisible());
}

// On a desktop with a window manager, the quota submenu opened beside the
// signed-in menu at the right edge of the screen, as from a tray in the
// corner: every line is on the screen (the screenshot shows it whole).
class StatusMenuOnDesktop : public StatusMenuTest {
 protected:
  void SetUp() override {
    // The display has to be up before the base SetUp shows or creates anything on it. After a skip
    // gtest still calls TearDown, where reset() on the pointers that were never filled does
    // nothing.
    if (!display_.start()) GTEST_SKIP() << "Xvfb or openbox is not installed";
    StatusMenuTest::SetUp();
  }
  test::WindowManagerDisplay display_;
};

TEST_F(StatusMenuOnDesktop, QuotaSubmenuAtTheScreenEdge) {
  ASSERT_TRUE(service_->setQuota(accountID_, 1536, 1048576));
  const int64_t team = service_->createGroup(accountID_, "设计与市场推广部门的共享空间");
  ASSERT_TRUE(service_->setSpaceQuota(team, 2048, 10485760));
  QMenu* main = menu_->statusMenuForAlreadyLogin();
  const QRect screen = main->screen()->availableGeometry();
  // QRect::right() is the last column inside the rectangle, hence the + 1. With a right edge of
  // 1279 and a width of 200 the menu starts at 1080 and ends exactly at 1279, leaving no room for
  // a submenu on that side.
  main->popup(QPoint(screen.right() - main->sizeHint().width() + 1, screen.top() + 20));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
  QMenu* quotas = menu_->quotasMenu();
  // Opens the submenu from the keyboard, as a user would, so that Qt chooses its place beside the
  // parent. A direct popup() would fix the position here.
  main->setActiveAction(quotas->menuAction());
  QTest::keyClick(main, Qt::Key_Right);
  ASSERT_TRUE(QTest::qWaitFor([&] { return quotas->isVisible(); }, 5000));
  ASSERT_TRUE(pumpUntil([&] { return quotas->actions().size() == 3; }));
  QTest::qWait(300);
  // Grabs the whole screen, since grabbing one menu would not show how the two lie next to each
  // other.
  QImage shot = main->screen()->grabWindow(0).toImage();
  shot.save(QString::fromStdString(artifactDir() + "/quota-submenu-on-desktop.png"));
  EXPECT_TRUE(screen.contains(quotas->geometry()))
      << quotas->geometry().x() << "+" << quotas->geometry().width();
  EXPECT_FALSE(quotas->geometry().intersects(main->geometry())) << "the menu stays readable";
  quotas->hide();
  main->hide();
}

TEST_F(StatusMenuTest, ScreenshotsOfBothOpenMenus) {
  recent_ = {engine_.root + "报告.docx"};
  TempFolder::write(engine_.root + "报告.docx", "x");
  menu_->updateRecentFilesMenu();
  menu_->menuNeedsUpdate();
  for (QMenu* menu : {menu_->statusMenuForNotLogin(), menu_->statusMenuForAlreadyLogin()}) {
    menu->popup(QPoint(100, 40));
    QTest::qWait(200);
    ASSERT_TRUE(menu->isVisible());
    saveScreenshot(menu->grab(), menu->objectName().toStdString() + ".png");
    menu->hide();
  }
  // The quota submenu open beside the signed-in menu.
  ASSERT_TRUE(service_->setQuota(accountID_, 1536, 1048576));
  menu_->updateQuotasMenu();
  ASSERT_TRUE(pumpUntil([&] { return dump(menu_->quotasMenu())[0] != "查询中... [off]"; }));
  menu_->quotasMenu()->popup(QPoint(100, 40));  // asks again as it opens
  // Opening put the querying text back, so the earlier wait does not cover this second answer, and
  // the picture would show the wrong line.
  ASSERT_TRUE(pumpUntil([&] { return dump(menu_->quotasMenu())[0] != "查询中... [off]"; }));
  QTest::qWait(200);
  saveScreenshot(menu_->quotasMenu()->grab(), "quotasMenu.png");
  menu_->quotasMenu()->hide();
}

}  // namespace
}  // namespace vx::testing
