// The sign-in wizard's paths, pages and rules, against the local service.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <ostream>

#include "app/ViewControllers/Login/ChooseRootDirViewController.h"
#include "app/ViewControllers/Login/ChooseSettingViewController.h"
#include "app/ViewControllers/Login/LoginAllViewController.h"
#include "app/ViewControllers/Login/LoginAssistantWindowController.h"
#include "app/ViewControllers/Login/LoginTexts.h"
#include "app/ViewControllers/Login/RootDirMissTexts.h"
#include "app/ViewControllers/Login/RootDirRules.h"
#include "app/ViewControllers/Login/SelectSyncViewController.h"
#include "app/ViewControllers/Login/TutorialFirstViewController.h"
#include "app/ViewControllers/Login/TutorialLastViewController.h"
#include "app/ViewControllers/Login/TutorialThirdViewController.h"
#include "app/ViewControllers/Login/tests/WizardFixture.h"
#include "app/ViewControllers/SelectSync/SelectSyncWindowController.h"
#include "foundation/dispatch/SerialQueue.h"
#include "foundation/records/UserSettingInfo.h"
#include "sync/engine/RootMark.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using List = std::vector<std::string>;

// The visible buttons as "next|back|skip" titles, "-" for a hidden one.
std::string buttons(LoginAssistantWindowController& w) {
  auto t = [](QPushButton* b) {
    return b->isVisibleTo(b->window()) ? b->text().toStdString() : std::string("-");
  };
  return t(w.nextButton()) + "|" + t(w.backButton()) + "|" + t(w.skipButton());
}

class LoginWizardTest : public test::WizardFixture {
 protected:
  std::unique_ptr<LoginAssistantWindowController> makeWizard(
      std::vector<CandidateUser> known = {}) {
    auto w = std::make_unique<LoginAssistantWindowController>(services(), std::move(known),
                                                              [this](const UserLoginInfo& info) {
                                                                ++finishedCount_;
                                                                finished_ = info;
                                                              });
    w->show();
    return w;
  }

  LoginAllViewController* accountPage(LoginAssistantWindowController& w) {
    return dynamic_cast<LoginAllViewController*>(w.currentPage());
  }

  // Types the credentials and presses Next; waits until the page answered.
  void signIn(LoginAssistantWindowController& w, const std::string& name,
              const std::string& password = test::kDemoPassword) {
    auto* page = accountPage(w);
    ASSERT_NE(page, nullptr);
    page->nameField()->setText(QString::fromStdString(name));
    page->passwordField()->setText(QString::fromStdString(password));
    QTest::mouseClick(w.nextButton(), Qt::LeftButton);
    EXPECT_FALSE(w.nextButton()->isEnabled());  // disabled while it works
    ASSERT_TRUE(waitFor([&] { return w.nextButton()->isEnabled(); }));
  }

  // Chooses selective sync on `page`, opens its sheet and leaves out
  // `folder` there.
  void excludeThroughSheet(SelectSyncViewController& page, const std::string& folder) {
    page.selectSyncMatrixChanged(1);
    page.selectSync();
    auto* sheet = page.selectSyncWC();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitFor([&] { return !sheet->isListing(); }));
    sheet->checkBoxClicked(*sheet->tree().findNode(folder));
    sheet->updateClicked();
  }

  template <typename Page>
  Page* pageAs(LoginAssistantWindowController& w) {
    return dynamic_cast<Page*>(w.currentPage());
  }

  int finishedCount_ = 0;
  UserLoginInfo finished_;
};

// A new account: every page in turn, with the button titles of each, Back
// and Skip, and one record handed over once at "完成".
TEST_F(LoginWizardTest, NewAccountGoesThroughEveryPage) {
  service_->createFolderAt(demoID_, "/Music");
  service_->createFolderAt(demoID_, "/Photos/2014");
  auto w = makeWizard({{"", "someone-else"}});
  EXPECT_EQ(buttons(*w), "登录|-|-");
  EXPECT_EQ(w->backgroundImageName(), "background");

  signIn(*w, "CORP\\demo");
  ASSERT_NE(pageAs<ChooseRootDirViewController>(*w), nullptr);
  EXPECT_EQ(accountPage(*w), nullptr);
  EXPECT_EQ(finished_.name, "");  // nothing handed over yet
  EXPECT_EQ(buttons(*w), "继续|-|-");
  auto* folderPage = pageAs<ChooseRootDirViewController>(*w);
  EXPECT_EQ(folderPage->rootDir()->text().toStdString(), home_ + "/VexaDrive");

  QTest::mouseClick(w->nextButton(), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return pageAs<SelectSyncViewController>(*w) != nullptr; }));
  EXPECT_EQ(w->outputUserLoginInfo().rootDir, home_ + "/VexaDrive/");
  EXPECT_EQ(buttons(*w), "继续|返回|-");

  // Back returns to the same folder page, as the user left it.
  folderPage->rootDir()->setText(QString::fromStdString(home_ + "/Other/VexaDrive"));
  QTest::mouseClick(w->backButton(), Qt::LeftButton);
  EXPECT_EQ(w->currentPage(), folderPage);
  EXPECT_EQ(folderPage->rootDir()->text().toStdString(), home_ + "/Other/VexaDrive");
  QTest::mouseClick(w->nextButton(), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return pageAs<SelectSyncViewController>(*w) != nullptr; }));
  EXPECT_EQ(w->outputUserLoginInfo().rootDir, home_ + "/Other/VexaDrive/");

  // Selective sync: the sheet lists the account's folders; one unticked.
  auto* selectPage = pageAs<SelectSyncViewController>(*w);
  EXPECT_FALSE(selectPage->selectSyncButton()->isEnabled());
  selectPage->selectSyncMatrixChanged(1);
  EXPECT_TRUE(selectPage->selectSyncButton()->isEnabled());
  QTest::mouseClick(selectPage->selectSyncButton(), Qt::LeftButton);
  auto* sheet = selectPage->selectSyncWC();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(waitFor([&] { return !sheet->isListing(); }));
  sheet->checkBoxClicked(*sheet->tree().findNode("/Music/"));
  sheet->updateClicked();
  EXPECT_EQ(w->outputUserLoginInfo().excludeDirs, (List{"/Music/"}));
  EXPECT_TRUE(w->outputUserLoginInfo().isCached);

  QTest::mouseClick(w->nextButton(), Qt::LeftButton);
  ASSERT_NE(pageAs<TutorialFirstViewController>(*w), nullptr);
  EXPECT_EQ(buttons(*w), "继续|返回|跳过");
  EXPECT_EQ(w->backgroundImageName(), "tut1");

  // Skip runs to the last page; Back from there is the third.
  QTest::mouseClick(w->skipButton(), Qt::LeftButton);
  ASSERT_NE(pageAs<TutorialLastViewController>(*w), nullptr);
  EXPECT_EQ(buttons(*w), "完成|返回|-");
  EXPECT_EQ(w->backgroundImageName(), "tut4");
  QTest::mouseClick(w->backButton(), Qt::LeftButton);
  ASSERT_NE(pageAs<TutorialThirdViewController>(*w), nullptr);
  EXPECT_EQ(w->backgroundImageName(), "tut3");
  QTest::mouseClick(w->nextButton(), Qt::LeftButton);
  EXPECT_EQ(finishedCount_, 0);

  QTest::mouseClick(w->nextButton(), Qt::LeftButton);  // "完成"
  EXPECT_FALSE(w->isVisible());
  ASSERT_EQ(finishedCount_, 1);
  EXPECT_EQ(finished_.name, "demo");
  EXPECT_EQ(finished_.userID, demoID_);
  EXPECT_EQ(finished_.displayName, "演示用户");
  EXPECT_FALSE(finished_.accessToken.empty());
  EXPECT_FALSE(finished_.refreshToken.empty());
  EXPECT_FALSE(finished_.usePreviousSetting);
  EXPECT_TRUE(finished_.isSelectSync);
  EXPECT_EQ(finished_.rootDir, home_ + "/Other/VexaDrive/");
  EXPECT_EQ(finished_.excludeDirs, (List{"/Music/"}));
  EXPECT_TRUE(neverLogged(test::kDemoPassword));
}

TEST_F(LoginWizardTest, ReturningAccountKeepsOrRedoesItsSettings) {
  // The stored name matches without regard to case.
  auto w = makeWizard({{"", "other"}, {"", "DEMO"}});
  signIn(*w, "demo");
  auto* settingPage = pageAs<ChooseSettingViewController>(*w);
  ASSERT_NE(settingPage, nullptr);
  EXPECT_EQ(buttons(*w), "继续|-|-");
  EXPECT_TRUE(w->outputUserLoginInfo().usePreviousSetting);

  settingPage->usingPreviousMatrixChanged(1);
  EXPECT_FALSE(w->outputUserLoginInfo().usePreviousSetting);
  settingPage->usingPreviousMatrixChanged(0);
  QTest::mouseClick(w->nextButton(), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return pageAs<TutorialFirstViewController>(*w) != nullptr; }));
  // Back to the same returning-user page; this time a full set-up.
  QTest::mouseClick(w->backButton(), Qt::LeftButton);
  ASSERT_EQ(w->currentPage(), settingPage);
  settingPage->usingPreviousMatrixChanged(1);
  QTest::mouseClick(w->nextButton(), Qt::LeftButton);
  ASSERT_NE(pageAs<ChooseRootDirViewController>(*w), nullptr);

  // Keeping the settings ends with no folder and usePreviousSetting.
  auto kept = makeWizard({{"", "Demo"}});
  signIn(*kept, "demo");
  for (int i = 0; i < 5 && finishedCount_ == 0; ++i) {
    QTest::mouseClick(kept->nextButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return kept->nextButton()->isEnabled() || finishedCount_ > 0; }));
  }
  ASSERT_EQ(finishedCount_, 1);
  EXPECT_TRUE(finished_.usePreviousSetting);
  EXPECT_EQ(finished_.rootDir, "");
}

TEST_F(LoginWizardTest, AccountPageTextsAndFailures) {
  auto w = makeWizard();
  auto* page = accountPage(*w);
  EXPECT_EQ(page->nameField()->placeholderText(), "Pellar账号/内部账号");
  EXPECT_EQ(page->passwordField()->placeholderText(), "密码");
  const size_t before = service_->requests().size();

  QTest::mouseClick(w->nextButton(), Qt::LeftButton);  // both empty: the name first
  EXPECT_EQ(page->feedbackLabel()->text(), "请输入账号名...");
  page->nameField()->setText("demo");
  QTest::mouseClick(w->nextButton(), Qt::LeftButton);
  EXPECT_EQ(page->feedbackLabel()->text(), "请输入密码...");
  EXPECT_TRUE(w->nextButton()->isEnabled());
  EXPECT_EQ(service_->requests().size(), before);  // nothing sent

  // A wrong password: the client's text for the code, in red; the typed
  // password appears in no log line and no text.
  const std::string wrong = "wrong-Secret-93";
  signIn(*w, "demo", wrong);
  EXPECT_EQ(w->currentPage(), page);
  EXPECT_FALSE(page->feedbackLabel()->text().isEmpty());
  EXPECT_NE(page->feedbackLabel()->text(), "正在验证...");
  EXPECT_EQ(page->feedbackLabel()->palette().color(QPalette::WindowText), QColor(Qt::red));
  EXPECT_FALSE(page->feedbackLabel()->text().contains(QString::fromStdString(wrong)));
  EXPECT_TRUE(neverLogged(wrong));
  EXPECT_EQ(page->passwordField()->text().toStdString(), wrong);  // kept for another try

  // "DOM\user" sends "user"; the grant succeeds but the summary gets no
  // answer: the network text in red, tokens kept, no name yet.
  movari::local::Fault drop;
  drop.command = "1600";
  drop.dropConnection = true;
  drop.times = 1;
  service_->addFault(drop);
  service_->clearRequests();
  signIn(*w, "DOM\\demo");
  bool sentUser = false;
  for (const auto& r : service_->requests()) {
    if (r.form.count("username")) sentUser = r.form.at("username") == "demo";
  }
  EXPECT_TRUE(sentUser);
  EXPECT_EQ(w->currentPage(), page);
  EXPECT_EQ(page->feedbackLabel()->text(), "网络异常，请检查网络连接状态");
  EXPECT_EQ(page->feedbackLabel()->palette().color(QPalette::WindowText), QColor(Qt::red));
  EXPECT_FALSE(w->outputUserLoginInfo().accessToken.empty());
  EXPECT_EQ(w->outputUserLoginInfo().name, "");

  // A second Next signs in again and goes on.
  signIn(*w, "DOM\\demo");
  EXPECT_NE(pageAs<ChooseRootDirViewController>(*w), nullptr);
  EXPECT_TRUE(neverLogged(test::kDemoPassword));
}

TEST_F(LoginWizardTest, EnterInTheAccountFieldsSignsIn) {
  auto w = makeWizard();
  auto* page = accountPage(*w);
  ASSERT_NE(page, nullptr);
  // Enter with an empty password asks for it, like the button.
  page->nameField()->setText("demo");
  QTest::keyClick(page->nameField(), Qt::Key_Return);
  EXPECT_EQ(accountPage(*w), page);
  page->passwordField()->setText(QString::fromUtf8(test::kDemoPassword));
  QTest::keyClick(page->passwordField(), Qt::Key_Return);
  EXPECT_FALSE(w->nextButton()->isEnabled());  // signing in
  ASSERT_TRUE(waitFor([&] { return pageAs<ChooseRootDirViewController>(*w) != nullptr; }));
}

TEST(LoginAccountName, BackslashRule) {
  EXPECT_EQ(LoginAllViewController::accountNameFor("DOM\\user"), "user");
  EXPECT_EQ(LoginAllViewController::accountNameFor("a\\b\\c"), "b\\c");
  EXPECT_EQ(LoginAllViewController::accountNameFor("user\\"), "");
  EXPECT_EQ(LoginAllViewController::accountNameFor("user"), "user");
}

TEST_F(LoginWizardTest, SyncFolderPageWarnsAboutContentAndRefusesUnwritableFolders) {
  auto w = makeWizard();
  signIn(*w, "demo");
  auto* page = pageAs<ChooseRootDirViewController>(*w);
  ASSERT_NE(page, nullptr);

  // The chooser starts in the parent folder and appends the folder's name.
  chosenFolder_ = home_ + "/data";
  page->chooseRootDir();
  EXPECT_EQ(chooserStartedIn_, home_);
  EXPECT_EQ(chooserParent_, w.get()) << "the folder dialog belongs to the wizard";
  EXPECT_EQ(page->rootDir()->text().toStdString(), home_ + "/data/VexaDrive");

  // Only a hidden file: not empty.
  fs::create_directories(home_ + "/data/VexaDrive");
  std::ofstream(home_ + "/data/VexaDrive/.hidden") << "x";
  QTest::mouseClick(w->nextButton(), Qt::LeftButton);
  ASSERT_NE(page->openAlert(), nullptr);
  EXPECT_EQ(page->openAlert()->windowTitle(), "注意");
  EXPECT_EQ(page->openAlert()->text(),
            "您选择的本地目录非空，其下的文件会上传至云端！是否确定选择其作为您的Movari同步目录？");
  EXPECT_FALSE(w->nextButton()->isEnabled());
  ASSERT_TRUE(press(page->openAlert(), "重新选择"));
  EXPECT_EQ(w->currentPage(), page);
  EXPECT_TRUE(w->nextButton()->isEnabled());
  EXPECT_EQ(w->outputUserLoginInfo().rootDir, "");

  // A file where a folder must go: the permission alert, and no page change.
  std::ofstream(home_ + "/blocker") << "x";
  page->rootDir()->setText(QString::fromStdString(home_ + "/blocker/VexaDrive"));
  QTest::mouseClick(w->nextButton(), Qt::LeftButton);
  ASSERT_NE(page->openAlert(), nullptr);
  EXPECT_EQ(page->openAlert()->text(), "您对此目录的权限不足！");
  ASSERT_TRUE(press(page->openAlert(), "确定"));
  EXPECT_EQ(w->currentPage(), page);
  EXPECT_TRUE(w->nextButton()->isEnabled());

  // Back to the non-empty folder, confirmed this time.
  page->rootDir()->setText(QString::fromStdString(home_ + "/data/VexaDrive/"));
  QTest::mouseClick(w->nextButton(), Qt::LeftButton);
  ASSERT_TRUE(press(page->openAlert(), "确定"));
  EXPECT_NE(pageAs<SelectSyncViewController>(*w), nullptr);
  EXPECT_EQ(w->outputUserLoginInfo().rootDir, home_ + "/data/VexaDrive/");
}

// A folder the user owns but may not write passes the rule of "any of
// writable, deletable, enterable"; it must be refused, or the user meets the
// missing-folder sheet later. Checked as an unprivileged user in a child
// process (root may write anywhere).
TEST_F(LoginWizardTest, UnwritableFolderIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to become another user";
  const std::string base = temp_.path() + "/perm";
  fs::create_directories(base + "/readonly");
  fs::create_directories(base + "/open");
  ASSERT_EQ(::chmod(temp_.path().c_str(), 0755), 0);
  for (const std::string& p : {base, base + "/readonly", base + "/open"}) {
    ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << p;  // nobody
  }
  ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((base + "/readonly").c_str(), 0555), 0);
  ASSERT_EQ(::chmod((base + "/open").c_str(), 0755), 0);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    int bad = 0;
    if (canUseAsRootDir(base + "/readonly")) bad |= 1;            // exists, not writable
    if (canUseAsRootDir(base + "/readonly/VexaDrive")) bad |= 2;  // cannot be created
    if (!canUseAsRootDir(base + "/open")) bad |= 4;
    if (!canUseAsRootDir(base + "/open/new/VexaDrive")) bad |= 8;  // created with parents
    ::_exit(bad);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(canUseAsRootDir("relative/VexaDrive"));
}

// A folder the user may write into by its mode bits, but that cannot take
// the sync folder's mark, is refused as well, and so is a link that leads
// nowhere; a link to a usable folder is accepted (the folder behind it
// becomes the sync folder). Checked in a child process: the full disk is a
// small tmpfs filled to the last byte in a mount namespace of its own.
TEST_F(LoginWizardTest, AFolderThatCannotTakeTheMarkIsRefused) {
  const std::string base = temp_.path() + "/mark";
  fs::create_directories(base + "/real");
  fs::create_directory_symlink(base + "/real", base + "/linked");
  fs::create_directory_symlink(base + "/gone", base + "/dangling");
  fs::create_directories(base + "/immutable");
  const bool immutable =
      std::system(("chattr +i '" + base + "/immutable' 2>/dev/null").c_str()) == 0;
  fs::create_directories(base + "/full");
  const bool canMount = ::getuid() == 0;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int bad = 0;
    if (!canUseAsRootDir(base + "/linked")) bad |= 1;
    if (canUseAsRootDir(base + "/dangling")) bad |= 2;
    if (immutable && canUseAsRootDir(base + "/immutable")) bad |= 4;
    if (canMount && ::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("vx-full", (base + "/full").c_str(), "tmpfs", 0, "size=64k") == 0) {
      std::ofstream filler(base + "/full/filler", std::ios::binary);
      const std::string block(4096, 'x');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) &&
             filler.flush()) {
      }
      filler.close();
      if (canUseAsRootDir(base + "/full")) bad |= 8;
    }
    ::_exit(bad);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (immutable) (void)std::system(("chattr -i '" + base + "/immutable'").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Nothing of the probe is left behind.
  EXPECT_TRUE(fs::is_empty(base + "/real"));
}

// The message box open on the screen, if any.
QMessageBox* openMessageBox() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
  }
  return nullptr;
}

// Keeping the settings keeps the sync folder stored for the account. One
// that cannot take the sync folder's mark (an immutable folder; as another
// user, a read-only one) is refused as the sync-folder page refuses it, and
// the user stays on the page to choose a full set-up instead of ending at
// the missing-folder panel. A usable kept folder goes on to the tutorial.
TEST_F(LoginWizardTest, KeepingTheSettingsChecksTheKeptSyncFolder) {
  const std::string kept = temp_.path() + "/kept/VexaDrive";
  fs::create_directories(kept);
  bool unmarkable = std::system(("chattr +i '" + kept + "' 2>/dev/null").c_str()) == 0;
  if (!unmarkable && ::getuid() != 0) unmarkable = ::chmod(kept.c_str(), 0555) == 0;
  if (!unmarkable) GTEST_SKIP() << "cannot make a folder immutable or read-only here";
  auto makeUsable = [&] {
    (void)std::system(("chattr -i '" + kept + "' 2>/dev/null").c_str());
    (void)::chmod(kept.c_str(), 0755);
  };
  struct Undo {
    std::function<void()> undo;
    ~Undo() { undo(); }
  } undo{makeUsable};
  UserSettingInfo stored;
  stored.userID = demoID_;
  stored.name = test::kDemoName;
  stored.rootDir = kept + "/";
  ASSERT_EQ(store_->setUserSettingInfo(stored), kQVSuccess);

  auto w = makeWizard({{"", "demo"}});
  signIn(*w, "demo");
  auto* settingPage = pageAs<ChooseSettingViewController>(*w);
  ASSERT_NE(settingPage, nullptr);
  QTest::mouseClick(w->nextButton(), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return w->nextButton()->isEnabled() || openMessageBox() != nullptr; }));
  QMessageBox* alert = openMessageBox();
  ASSERT_NE(alert, nullptr) << "the kept folder was taken without a check";
  EXPECT_EQ(alert->windowTitle().toStdString(), kPermissionAlertTitle);
  EXPECT_EQ(alert->text().toStdString(), kPermissionAlertText);
  ASSERT_NE(alert->defaultButton(), nullptr);
  EXPECT_EQ(alert->defaultButton()->text().toStdString(), kOkButtonTitle);
  EXPECT_EQ(w->currentPage(), settingPage);
  alert->defaultButton()->click();
  ASSERT_TRUE(waitFor([&] { return w->nextButton()->isEnabled(); }));
  EXPECT_EQ(w->currentPage(), settingPage);
  EXPECT_EQ(finishedCount_, 0);
  // The other way out: a full set-up, with a folder of the user's choice.
  settingPage->usingPreviousMatrixChanged(1);
  QTest::mouseClick(w->nextButton(), Qt::LeftButton);
  EXPECT_NE(pageAs<ChooseRootDirViewController>(*w), nullptr);

  makeUsable();
  auto again = makeWizard({{"", "demo"}});
  signIn(*again, "demo");
  ASSERT_NE(pageAs<ChooseSettingViewController>(*again), nullptr);
  QTest::mouseClick(again->nextButton(), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return again->nextButton()->isEnabled(); }));
  EXPECT_EQ(openMessageBox(), nullptr);
  EXPECT_NE(pageAs<TutorialFirstViewController>(*again), nullptr);
  EXPECT_TRUE(fs::is_empty(kept)) << "the check left something behind";
}

// A kept folder on a disk or share that hangs must not hold the wizard: the
// look at it waits behind whatever the background queue is busy with, the
// interface answers meanwhile, and the page answers once the look ends.
TEST_F(LoginWizardTest, TheKeptFolderIsLookedAtOffTheInterfaceThread) {
  const std::string kept = temp_.path() + "/gone/VexaDrive";
  UserSettingInfo stored;
  stored.userID = demoID_;
  stored.name = test::kDemoName;
  stored.rootDir = kept + "/";
  ASSERT_EQ(store_->setUserSettingInfo(stored), kQVSuccess);
  SerialQueue held("test.held");
  LoginServices s = services();
  s.background = &held;
  auto w = std::make_unique<LoginAssistantWindowController>(
      s, std::vector<CandidateUser>{{"", "demo"}}, [this](const UserLoginInfo& info) {
        ++finishedCount_;
        finished_ = info;
      });
  w->show();
  signIn(*w, "demo");
  auto* settingPage = pageAs<ChooseSettingViewController>(*w);
  ASSERT_NE(settingPage, nullptr);

  std::promise<void> gate;
  held.async(
      [opened = gate.get_future().share()] { (void)opened.wait_for(std::chrono::seconds(30)); });
  QTest::mouseClick(w->nextButton(), Qt::LeftButton);
  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  tick.start(20);
  EXPECT_TRUE(waitFor([&] { return ticks >= 3; }));
  EXPECT_EQ(settingPage->openAlert(), nullptr) << "the folder was looked at on this thread";
  EXPECT_FALSE(w->nextButton()->isEnabled());
  gate.set_value();
  ASSERT_TRUE(waitFor([&] { return settingPage->openAlert() != nullptr; }));
  EXPECT_EQ(settingPage->openAlert()->text().toStdString(), kRootDirMissTitleString);
  EXPECT_EQ(w->currentPage(), settingPage);
  EXPECT_EQ(finishedCount_, 0);
  EXPECT_FALSE(fs::exists(kept));
}

// Where the sync folder kept from an earlier sign-in lives, and how its
// disk goes away: the disk is a folder moved out of the way and back (its
// mark and content go with it, as with a disk unplugged and plugged in).
struct KeptFolderLayout {
  const char* name;
  const char* keptRel;    // the kept sync folder, below the test folder
  const char* diskRel;    // what goes away with the disk
  const char* linkedRel;  // a link at the kept path leads here; "" for none
  bool mountPointStays;   // an empty folder is left where the disk was
};

std::ostream& operator<<(std::ostream& out, const KeptFolderLayout& l) { return out << l.name; }

class KeptFolderGoneTest : public LoginWizardTest,
                           public ::testing::WithParamInterface<KeptFolderLayout> {};

// "使用以往设置" while the kept folder's disk is not attached: the page says
// the folder is missing, with the missing-folder wording and its path, and
// stays; nothing is made at the kept path, and the wizard hands nothing
// over (so nothing is downloaded). "重新选择" leads to a folder chosen anew.
// With the disk back, keeping the settings goes on with that very folder.
TEST_P(KeptFolderGoneTest, KeepingTheSettingsSaysTheFolderIsMissingAndMakesNothing) {
  const KeptFolderLayout& layout = GetParam();
  const std::string base = temp_.path() + "/k";
  const std::string kept = base + "/" + layout.keptRel;
  const std::string disk = base + "/" + layout.diskRel;
  const std::string real = *layout.linkedRel ? base + "/" + layout.linkedRel : kept;
  const std::string away = temp_.path() + "/unplugged";
  fs::create_directories(real);
  if (*layout.linkedRel) {
    fs::create_directories(fs::path(kept).parent_path());
    fs::create_directory_symlink(real, kept);
  }
  ASSERT_TRUE(markChosenRoot(*store_, demoID_, kept));  // as the first sign-in left it
  const std::optional<std::string> mark = readRootMark(kept);
  ASSERT_TRUE(mark);
  std::ofstream(real + "/mine.txt") << "the user's";
  UserSettingInfo stored;
  stored.userID = demoID_;
  stored.name = test::kDemoName;
  stored.rootDir = kept + "/";
  ASSERT_EQ(store_->setUserSettingInfo(stored), kQVSuccess);
  auto unplug = [&] {
    fs::rename(disk, away);
    if (layout.mountPointStays) fs::create_directory(disk);
  };
  auto plugBack = [&] {
    if (layout.mountPointStays) fs::remove(disk);
    fs::rename(away, disk);
  };
  // What is at the kept path and below the place of the disk.
  auto whatIsThere = [&] {
    std::string found;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(kept, ec))) found += " kept path:" + kept;
    if (fs::exists(disk, ec)) {
      for (const auto& e : fs::recursive_directory_iterator(disk, ec)) {
        found += " " + e.path().string();
      }
    }
    return found;
  };

  unplug();
  const std::string before = whatIsThere();
  auto w = makeWizard({{"", "demo"}});
  signIn(*w, "demo");
  auto* settingPage = pageAs<ChooseSettingViewController>(*w);
  ASSERT_NE(settingPage, nullptr);
  QTest::mouseClick(w->nextButton(), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return w->nextButton()->isEnabled() || settingPage->openAlert(); }));
  QMessageBox* alert = settingPage->openAlert();
  ASSERT_NE(alert, nullptr) << "the missing folder was taken without a word";
  EXPECT_TRUE(alert->isVisible());
  EXPECT_EQ(alert->windowTitle().toStdString(), kPermissionAlertTitle);
  EXPECT_EQ(alert->text().toStdString(), kRootDirMissTitleString);
  EXPECT_EQ(alert->informativeText().toStdString(), kept + "/");
  List titles;
  for (auto* b : alert->buttons()) titles.push_back(b->text().toStdString());
  List expected{kOkButtonTitle, kChooseAgainButtonTitle};
  std::sort(titles.begin(), titles.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(titles, expected);
  ASSERT_NE(alert->defaultButton(), nullptr);
  EXPECT_EQ(alert->defaultButton()->text().toStdString(), kOkButtonTitle);
  EXPECT_EQ(w->currentPage(), settingPage);
  EXPECT_FALSE(w->nextButton()->isEnabled());
  // Enter takes the default: the page stays, still keeping the settings.
  QTest::keyClick(alert, Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return w->nextButton()->isEnabled(); }));
  EXPECT_EQ(w->currentPage(), settingPage);
  EXPECT_TRUE(w->outputUserLoginInfo().usePreviousSetting);
  EXPECT_EQ(finishedCount_, 0);
  EXPECT_EQ(whatIsThere(), before) << "something was made where the folder belongs";

  // "重新选择": the full set-up, where a folder is chosen anew.
  QTest::mouseClick(w->nextButton(), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return settingPage->openAlert() != nullptr; }));
  ASSERT_TRUE(press(settingPage->openAlert(), QString::fromUtf8(kChooseAgainButtonTitle)));
  ASSERT_TRUE(waitFor([&] { return pageAs<ChooseRootDirViewController>(*w) != nullptr; }));
  EXPECT_FALSE(w->outputUserLoginInfo().usePreviousSetting);
  EXPECT_EQ(whatIsThere(), before);
  EXPECT_EQ(finishedCount_, 0);

  // The disk back: keeping the settings goes on with that folder.
  plugBack();
  auto again = makeWizard({{"", "demo"}});
  signIn(*again, "demo");
  ASSERT_NE(pageAs<ChooseSettingViewController>(*again), nullptr);
  for (int i = 0; i < 6 && finishedCount_ == 0; ++i) {
    QTest::mouseClick(again->nextButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return again->nextButton()->isEnabled() || finishedCount_ > 0; }));
    EXPECT_EQ(openMessageBox(), nullptr);
  }
  ASSERT_EQ(finishedCount_, 1);
  EXPECT_TRUE(finished_.usePreviousSetting);
  EXPECT_EQ(readRootMark(kept), mark);
  EXPECT_TRUE(fs::exists(kept + "/mine.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Disks, KeptFolderGoneTest,
    ::testing::Values(
        // The sync folder on a disk whose mount point stays behind, empty.
        KeptFolderLayout{"FolderOnTheDisk", "media/disk/VexaDrive", "media/disk", "", true},
        // The same, the mount point going with the disk.
        KeptFolderLayout{"MountPointGoneToo", "media/disk/VexaDrive", "media/disk", "", false},
        // The disk itself is the sync folder: its empty mount point is there.
        KeptFolderLayout{"DiskIsTheFolder", "media/disk", "media/disk", "", true},
        // A link in the home leads to the folder on the disk.
        KeptFolderLayout{"LinkedFromTheHome", "home/VexaDrive", "media/disk",
                         "media/disk/VexaDrive", false}),
    [](const ::testing::TestParamInfo<KeptFolderLayout>& info) { return info.param.name; });

// Exclusions chosen and then "everything" selected again: the record keeps
// the list while the wizard runs, but the result carries none.
TEST_F(LoginWizardTest, ExclusionsApplyOnlyWithSelectiveSync) {
  service_->createFolderAt(demoID_, "/Music");
  auto w = makeWizard();
  signIn(*w, "demo");
  QTest::mouseClick(w->nextButton(), Qt::LeftButton);
  auto* page = pageAs<SelectSyncViewController>(*w);
  ASSERT_NE(page, nullptr);
  excludeThroughSheet(*page, "/Music/");
  page->selectSyncMatrixChanged(0);
  EXPECT_FALSE(page->selectSyncButton()->isEnabled());
  EXPECT_EQ(w->outputUserLoginInfo().excludeDirs, (List{"/Music/"}));

  // Back and Next: a new page shows the record's choice and reuses the
  // listing.
  QTest::mouseClick(w->backButton(), Qt::LeftButton);
  QTest::mouseClick(w->nextButton(), Qt::LeftButton);
  auto* again = pageAs<SelectSyncViewController>(*w);
  ASSERT_NE(again, nullptr);
  ASSERT_NE(again, page);
  EXPECT_TRUE(again->selectSyncMatrix()->button(0)->isChecked());
  service_->clearRequests();
  again->selectSyncMatrixChanged(1);
  again->selectSync();
  EXPECT_FALSE(again->selectSyncWC()->isListing());
  EXPECT_TRUE(service_->requests().empty());
  again->selectSyncWC()->cancelClicked();
  again->selectSyncMatrixChanged(0);

  for (int i = 0; i < 6 && finishedCount_ == 0; ++i) {
    QTest::mouseClick(w->nextButton(), Qt::LeftButton);
  }
  ASSERT_EQ(finishedCount_, 1);
  EXPECT_FALSE(finished_.isSelectSync);
  EXPECT_TRUE(finished_.excludeDirs.empty());
}

// Excluding "Docs" also leaves out a local "docs" (exclusions ignore case):
// the user is told before going on, and may go back.
TEST_F(LoginWizardTest, LocalFolderCoveredOnlyByCaseIsNamed) {
  service_->createFolderAt(demoID_, "/Docs");
  const std::string root = home_ + "/VexaDrive";
  fs::create_directories(root + "/docs");
  std::ofstream(root + "/docs/mine.txt") << "local only";
  auto w = makeWizard();
  signIn(*w, "demo");
  QTest::mouseClick(w->nextButton(), Qt::LeftButton);
  ASSERT_TRUE(press(pageAs<ChooseRootDirViewController>(*w)->openAlert(), "确定"));
  auto* page = pageAs<SelectSyncViewController>(*w);
  ASSERT_NE(page, nullptr);
  excludeThroughSheet(*page, "/Docs/");

  QTest::mouseClick(w->nextButton(), Qt::LeftButton);
  ASSERT_NE(page->openAlert(), nullptr);
  EXPECT_TRUE(page->openAlert()->text().contains("/docs/"));
  ASSERT_TRUE(press(page->openAlert(), "返回"));
  EXPECT_EQ(w->currentPage(), page);
  EXPECT_TRUE(fs::exists(root + "/docs/mine.txt"));

  QTest::mouseClick(w->nextButton(), Qt::LeftButton);
  ASSERT_TRUE(press(page->openAlert(), "继续"));
  EXPECT_NE(pageAs<TutorialFirstViewController>(*w), nullptr);
  EXPECT_EQ(caseVariantFolders(root + "/", {"/Docs/"}), (List{"/docs/"}));
  EXPECT_TRUE(caseVariantFolders(root + "/", {"/docs/"}).empty());
}

}  // namespace
}  // namespace vx
