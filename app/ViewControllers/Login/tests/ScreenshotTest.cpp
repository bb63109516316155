// Screenshots of every wizard page and of the confirmation window on the
// virtual display, saved into the test artefacts folder for a person to
// look at.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "app/ViewControllers/Login/ChooseRootDirViewController.h"
#include "app/ViewControllers/Login/ChooseSettingViewController.h"
#include "app/ViewControllers/Login/ConfirmUserWindowController.h"
#include "app/ViewControllers/Login/LoginAllViewController.h"
#include "app/ViewControllers/Login/LoginAssistantWindowController.h"
#include "app/ViewControllers/Login/SelectSyncViewController.h"
#include "app/ViewControllers/Login/tests/WizardFixture.h"

namespace vx {
namespace {

// Drives the login wizard and the confirmation window through real sign-ins against the in-process
// service and saves a picture at each stage. The fixture supplies the demo account, and waitFor()
// pumps both the main queue and Qt's events so that background results can reach the windows. The
// wizard steps depend on each other: each page is reached from the one before, so a failed ASSERT
// ends the walk.
class WizardScreenshots : public test::WizardFixture {
 protected:
  bool onDisplay() const override { return true; }

  void shoot(QWidget& w, const std::string& name) {
    // qWait keeps Qt's event loop running, so pending layout and paint work can finish before the
    // picture is taken.
    QTest::qWait(50);
    auto path = test::saveScreenshot(w, name);
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
  }
};

TEST_F(WizardScreenshots, EveryPage) {
  LoginAssistantWindowController w(services(), {{"", "demo"}}, [](const UserLoginInfo&) {});
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  auto* account = dynamic_cast<LoginAllViewController*>(w.currentPage());
  shoot(w, "wizard-1-account");

  account->nameField()->setText("demo");
  account->passwordField()->setText("wrong-password");
  QTest::mouseClick(w.nextButton(), Qt::LeftButton);
  // An enabled button is the sign that the attempt has ended. This relies on the click disabling
  // it at once; otherwise the wait would return before any answer.
  ASSERT_TRUE(waitFor([&] { return w.nextButton()->isEnabled(); }));
  shoot(w, "wizard-2-account-error");

  account->passwordField()->setText(test::kDemoPassword);
  QTest::mouseClick(w.nextButton(), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return w.pageCount() == 2; }));
  shoot(w, "wizard-3-returning-user");

  dynamic_cast<ChooseSettingViewController*>(w.currentPage())->usingPreviousMatrixChanged(1);
  QTest::mouseClick(w.nextButton(), Qt::LeftButton);
  shoot(w, "wizard-4-sync-folder");

  QTest::mouseClick(w.nextButton(), Qt::LeftButton);
  // Account, returning user, sync folder and selective sync make 4 pages.
  ASSERT_TRUE(waitFor([&] { return w.pageCount() == 4; }));
  dynamic_cast<SelectSyncViewController*>(w.currentPage())->selectSyncMatrixChanged(1);
  shoot(w, "wizard-5-selective-sync");

  // The first click leaves the selective sync page, so i = 1 names the picture taken after it.
  for (int i = 1; i <= 4; ++i) {
    QTest::mouseClick(w.nextButton(), Qt::LeftButton);
    shoot(w, "wizard-6-tutorial-" + std::to_string(i));
  }
}

TEST_F(WizardScreenshots, ConfirmationWindow) {
  LoginServices s = services();
  ConfirmUserWindowController w(
      "demo", [](int32_t) {}, {}, s);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.passwordField()->setText("wrong-password");
  QTest::mouseClick(w.confirmButton(), Qt::LeftButton);
  // As in the wizard, the button's return to enabled marks the end of the refused sign-in.
  ASSERT_TRUE(waitFor([&] { return w.confirmButton()->isEnabled(); }));
  shoot(w, "confirm-user-error");
}

}  // namespace
}  // namespace vx
