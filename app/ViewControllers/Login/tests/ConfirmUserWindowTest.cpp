// The password confirmation window, against the local service, with the
// two-second wait on a manual clock.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/ViewControllers/Login/ConfirmUserWindowController.h"
#include "app/ViewControllers/Login/tests/WizardFixture.h"
#include "foundation/dispatch/Clock.h"
#include "foundation/dispatch/MainQueue.h"

namespace vx {
namespace {

// Puts the window on its own main queue and manual clock, so the delayed success report runs when
// a test advances the time and drains the queue. The window's callbacks only record codes and
// count clicks, which the tests then compare.
class ConfirmUserWindowTest : public test::WizardFixture {
 protected:
  std::unique_ptr<ConfirmUserWindowController> makeWindow() {
    LoginServices s = services();
    s.mainQueue = &manualMain_;
    // The queue is bound to the test's thread before the window exists, as that thread is the one
    // that pumps it.
    manualMain_.bindToCurrentThread();
    auto w = std::make_unique<ConfirmUserWindowController>(
        test::kDemoName, [this](int32_t code) { results_.push_back(code); },
        ConfirmUserActions{[this] { ++quits_; }, [this] { ++logouts_; }}, s);
    w->show();
    return w;
  }

  bool pumpManual(const std::function<bool()>& done) {
    return manualMain_.pumpUntil(done, std::chrono::seconds(20));
  }

  // Must stay declared before manualMain_, which is constructed from it and is destroyed first.
  ManualClock clock_;
  MainQueue manualMain_{clock_};
  std::vector<int32_t> results_;
  int quits_ = 0;
  int logouts_ = 0;
};

// Walks one window through three tries: an empty password is turned down without a request, a
// wrong one re-enables the button with a red text, and the right one leaves it disabled until the
// result is reported.
TEST_F(ConfirmUserWindowTest, EmptyWrongAndRightPasswords) {
  auto w = makeWindow();
  EXPECT_EQ(w->nameField()->text(), "demo");
  // Forgets the requests made so far, so the emptiness check below speaks for the first click
  // alone.
  service_->clearRequests();

  QTest::mouseClick(w->confirmButton(), Qt::LeftButton);
  EXPECT_EQ(w->feedbackLabel()->text(), "请输入密码...");
  EXPECT_TRUE(w->confirmButton()->isEnabled());
  EXPECT_TRUE(service_->requests().empty());

  const std::string wrong = "not-the-Password-71";
  w->passwordField()->setText(QString::fromStdString(wrong));
  QTest::mouseClick(w->confirmButton(), Qt::LeftButton);
  EXPECT_EQ(w->feedbackLabel()->text(), "正在验证...");
  EXPECT_FALSE(w->passwordField()->isEnabled());
  ASSERT_TRUE(pumpManual([&] { return w->confirmButton()->isEnabled(); }));
  EXPECT_EQ(w->feedbackLabel()->palette().color(QPalette::WindowText), QColor(Qt::red));
  EXPECT_NE(w->feedbackLabel()->text(), "正在验证...");
  EXPECT_FALSE(w->feedbackLabel()->text().contains(QString::fromStdString(wrong)));
  EXPECT_TRUE(neverLogged(wrong));
  EXPECT_TRUE(results_.empty());

  w->passwordField()->setText(test::kDemoPassword);
  QTest::mouseClick(w->confirmButton(), Qt::LeftButton);
  ASSERT_TRUE(pumpManual([&] { return w->feedbackLabel()->text() == "身份验证成功，请稍候"; }));
  EXPECT_EQ(w->feedbackLabel()->palette().color(QPalette::WindowText), QColor(Qt::black));
  EXPECT_FALSE(w->confirmButton()->isEnabled());
  EXPECT_EQ(client_->accessToken().has_value(), true);

  // Stopping at 1999 ms and then adding 1 ms pins the wait to exactly 2000 ms: nothing may be
  // reported before, and a single code 0 after.
  clock_.advance(std::chrono::milliseconds(1999));
  manualMain_.drain();
  EXPECT_TRUE(results_.empty());
  clock_.advance(std::chrono::milliseconds(1));
  manualMain_.drain();
  EXPECT_EQ(results_, (std::vector<int32_t>{0}));
  EXPECT_TRUE(neverLogged(test::kDemoPassword));
}

TEST_F(ConfirmUserWindowTest, QuitAndLogOutGoToTheCaller) {
  auto w = makeWindow();
  auto buttons = w->findChildren<QPushButton*>();
  // The buttons are found by their visible text, so a changed title leaves the counter at 0 and
  // fails the test.
  for (auto* b : buttons) {
    if (b->text() == "注销") QTest::mouseClick(b, Qt::LeftButton);
  }
  EXPECT_EQ(logouts_, 1);
  for (auto* b : buttons) {
    if (b->text() == "退出") QTest::mouseClick(b, Qt::LeftButton);
  }
  EXPECT_EQ(quits_, 1);
  // Neither way out may also report a confirmation result.
  EXPECT_TRUE(results_.empty());
}

}  // namespace
}  // namespace vx
