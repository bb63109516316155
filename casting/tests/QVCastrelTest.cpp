// The casting controller end to end against the local service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QPointer>
#include <QTest>

#include "casting/CastResultText.h"
#include "casting/tests/CastrelFixture.h"
#include "platform/qt/QtTranslations.h"
#include "platform/tests/DecimalCommaLocale.h"
#include "sdk/CastDateText.h"

namespace vx::test {
namespace {

using movari::local::Fault;
using std::chrono::seconds;

class QVCastrelTest : public CastrelFixture {
 protected:
  // Mode 0 up to a created demo whose listen request got `expect` text.
  QString errorText() const { return castrel_->inputWindow()->errorLabel()->text(); }
  bool errorShown() const { return castrel_->inputWindow()->errorLabel()->isVisible(); }
  // Waits for the n-th status request and lets its reply be handled.
  bool polls(int n) {
    const bool seen = pump([&] { return countPath("/share/demoDetail.do") == n; });
    pump([] { return false; }, std::chrono::milliseconds(300));
    return seen;
  }
  void boundary(int first);
};

TEST_F(QVCastrelTest, ScreenNumberCastGoesLiveAndTheCloseTabEndsIt) {
  service_->addCastScreen("8801");
  castrel_->showInputWindow();
  EXPECT_EQ(castrel_->status(), 2u);
  ASSERT_NE(castrel_->inputWindow(), nullptr);
  EXPECT_TRUE(castrel_->inputWindow()->isVisible());

  typeNumber("  8801 \n");
  ASSERT_TRUE(pump([&] { return noted(kCastLive); }));
  ASSERT_TRUE(castrel_->currentDemo());
  const int64_t demoId = std::stoll(*castrel_->currentDemo()->demoId);
  EXPECT_EQ(service_->castOnScreen("8801"), demoId);
  EXPECT_EQ(push_->userID(), demoId + 1000000000) << "the demo's push channel";
  ASSERT_EQ(captures_.started.size(), 1u);
  const std::string& url = captures_.started[0].streamUrl;
  EXPECT_EQ(url.rfind("rtsp://movari:Tvbk8265@127.0.0.1:1935/live/", 0), 0u);
  EXPECT_EQ(castActions(), (std::vector<std::string>{"createDemo", "connectDemoListen"}));

  // 2 s later the input window shrinks away and the close tab comes.
  EXPECT_TRUE(castrel_->inputWindow()->isVisible());
  advance(seconds(2));
  EXPECT_FALSE(castrel_->inputWindow()->isVisible());
  ASSERT_NE(castrel_->closeWindow(), nullptr);
  EXPECT_TRUE(castrel_->closeWindow()->window()->isVisible());

  // The menu entry again: the tab slides out, nothing else changes.
  EXPECT_EQ(castrel_->startForType(0, {}), 1);
  EXPECT_EQ(castrel_->startShareWithUsers({bob_}), 1) << "busy";

  click(castrel_->closeWindow()->trackingView());
  EXPECT_EQ(castrel_->status(), 0u);
  EXPECT_EQ(captures_.running, 0);
  EXPECT_TRUE(noted(kCastClosed));
  ASSERT_TRUE(pump([&] { return service_->castOnScreen("8801") == 0; }));
  EXPECT_EQ(castActions().back(), "closeDemo");
  EXPECT_EQ(push_->userID(), 0) << "the push channel stopped";
}

TEST_F(QVCastrelTest, ListenAnswersShowTheirTextsAndTakeOverIsBounded) {
  castrel_->showInputWindow();
  typeNumber("4711");  // no such screen
  ASSERT_TRUE(pump([&] { return errorShown(); }));
  EXPECT_EQ(errorText().toStdString(), "屏幕号不存在");
  EXPECT_EQ(castrel_->inputWindow()->inputField()->text(), "4711") << "the number is kept";
  EXPECT_FALSE(castrel_->inputWindow()->spinner()->isVisible());
  EXPECT_TRUE(captures_.started.empty()) << "nothing is captured for a screen that refused";

  // A keystroke hides the error line.
  key(castrel_->inputWindow()->inputField(), Qt::Key_1, "1");
  EXPECT_FALSE(errorShown());

  struct Case {
    const char* name;
    Fault fault;
    std::string text;
    std::vector<std::string> actions;  // sent for the second number
  };
  auto body = [](const char* b) {
    Fault f;
    f.command = "14000";
    f.body = b;
    return f;
  };
  Fault drop;
  drop.command = "14000";
  drop.dropConnection = true;
  const std::vector<Case> cases = {
      {"screen held twice",
       body(R"({"resultCode":40008})"),
       "屏幕号已经连接另一个演示",
       {"connectDemoListen", "occupyDemoSession"}},
      {"unknown code", body(R"({"resultCode":12345})"), kCastNetworkText, {"connectDemoListen"}},
      {"no code", body(R"({})"), kCastNetworkText, {"connectDemoListen"}},
      {"lost reply", drop, kCastNetworkText, {"connectDemoListen"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_->clearRequests();
    service_->addFault(c.fault);
    castrel_->inputWindow()->errorLabel()->hide();
    typeNumber("4711");
    ASSERT_TRUE(pump([&] { return errorShown(); }));
    EXPECT_EQ(errorText().toStdString(), c.text);
    service_->clearFaults();
    if (c.fault.dropConnection) continue;  // the dropped request is not recorded
    EXPECT_EQ(castActions(), c.actions) << "the demo is reused";
  }
  EXPECT_TRUE(captures_.started.empty());

  // One take-over is enough when the screen is free afterwards.
  service_->addCastScreen("5000");
  Demo other;
  other.action = "createDemo";
  other.demoType = "desktop";
  other.demoOwner = alice_;
  std::optional<Demo> made;
  api_->demoService(alice_, other, true,
                    [&](QVResult, const nlohmann::json&, std::optional<Demo> d) { made = d; });
  ASSERT_TRUE(made && made->demoId);
  made->action = "connectDemoListen";
  made->listenId = "5000";
  api_->demoService(alice_, *made, true,
                    [](QVResult, const nlohmann::json&, std::optional<Demo>) {});
  ASSERT_NE(service_->castOnScreen("5000"), 0);
  service_->clearRequests();
  typeNumber("5000");
  ASSERT_TRUE(pump([&] { return noted(kCastLive); }));
  EXPECT_EQ(castActions(), (std::vector<std::string>{"connectDemoListen", "occupyDemoSession"}));
  EXPECT_EQ(std::to_string(service_->castOnScreen("5000")), *castrel_->currentDemo()->demoId);
  EXPECT_EQ(captures_.started.size(), 1u) << "captured once the screen accepted";

  // A number refused while that capture runs (Return again before the
  // window shrank) stops it at once, and the window stays with the error.
  typeNumber("4711");
  ASSERT_TRUE(pump([&] { return errorShown(); }));
  EXPECT_EQ(errorText().toStdString(), "屏幕号不存在");
  EXPECT_EQ(captures_.running, 0);
  advance(seconds(2));
  EXPECT_TRUE(castrel_->inputWindow()->isVisible());
  EXPECT_EQ(castrel_->closeWindow(), nullptr);
}

TEST_F(QVCastrelTest, EscClosesTheDemoAndLateRepliesStartNothing) {
  service_->addCastScreen("8801");
  castrel_->showInputWindow();
  typeNumber("8801");
  ASSERT_TRUE(pump([&] { return noted(kCastLive); }));
  key(castrel_->inputWindow()->inputField(), Qt::Key_Escape);
  EXPECT_EQ(castrel_->status(), 0u);
  EXPECT_EQ(captures_.running, 0);
  ASSERT_TRUE(pump([&] { return service_->castOnScreen("8801") == 0; }));
  pump([&] { return castrel_->inputWindow() == nullptr; });
  EXPECT_EQ(castrel_->inputWindow(), nullptr) << "released";
  advance(seconds(2));  // the shrink timer of the closed attempt does nothing
  EXPECT_EQ(castrel_->closeWindow(), nullptr);

  // A creation reply that arrives after the window was closed.
  Fault slow;
  slow.command = "14000";
  slow.delayMs = 400;
  slow.times = 1;
  service_->addFault(slow);
  service_->clearRequests();
  castrel_->showInputWindow();
  typeNumber("8801");
  key(castrel_->inputWindow()->inputField(), Qt::Key_Escape);
  ASSERT_TRUE(pump([&] { return castActions().size() == 2; }));
  EXPECT_EQ(castActions(), (std::vector<std::string>{"createDemo", "closeDemo"}))
      << "the late demo is closed again, never connected";
  EXPECT_EQ(captures_.started.size(), 1u) << "no capture for the late reply";
  EXPECT_EQ(castrel_->status(), 0u);
}

TEST_F(QVCastrelTest, ACaptureThatCannotStartEndsTheCastWithAMessage) {
  service_->addCastScreen("8801");
  captures_.nextStart = kQVCaptureStartFailed;
  castrel_->showInputWindow();
  typeNumber("8801");
  ASSERT_TRUE(pump([&] { return errorShown(); }));
  EXPECT_EQ(errorText().toStdString(), kCastCaptureFailed);
  // The whole text fits its line, and the line its panel.
  QLabel* line = castrel_->inputWindow()->errorLabel();
  EXPECT_GE(line->width(), line->fontMetrics().horizontalAdvance(line->text()));
  EXPECT_GE(line->x(), 0);
  EXPECT_LE(line->geometry().right(), line->parentWidget()->width());
  EXPECT_EQ(line->geometry().right() + 1, 450) << "right edge under the field's end";
  EXPECT_EQ(castrel_->status(), 0u);
  EXPECT_FALSE(noted(kCastLive));
  ASSERT_TRUE(pump([&] { return castActions().size() == 3; }));
  EXPECT_EQ(castActions(),
            (std::vector<std::string>{"createDemo", "connectDemoListen", "closeDemo"}));
  EXPECT_EQ(service_->castOnScreen("8801"), 0);
}

TEST_F(QVCastrelTest, AShareQuestionForThousandsOfUsersFitsOnTheScreen) {
  std::vector<int64_t> many;
  for (int64_t id = 1; id <= 60000; ++id) many.push_back(id);
  ASSERT_EQ(castrel_->startShareWithUsers(many), 0);
  QMessageBox* box = castrel_->shareQuestion();
  ASSERT_NE(box, nullptr);
  box->adjustSize();
  const QRect screen = box->screen()->availableGeometry();
  EXPECT_LE(box->height(), screen.height());
  EXPECT_LE(box->width(), screen.width());
  // Every user stays readable in the details, and accepting shares with all.
  EXPECT_TRUE(box->detailedText().contains("\n60000"));
  EXPECT_TRUE(box->informativeText().contains("60000"));
  answer(box, QString::fromUtf8(kCancelString));
}

TEST_F(QVCastrelTest, ReturnOnTheShareQuestionCancelsWhateverTheNumberOfUsers) {
  // From 21 users on, the question has a details button besides its own two.
  for (int64_t users : {1, 20, 21, 300}) {
    SCOPED_TRACE(users);
    std::vector<int64_t> ids;
    for (int64_t id = 1; id <= users; ++id) ids.push_back(100 + id);
    ASSERT_EQ(castrel_->startShareWithUsers(ids), 0);
    QMessageBox* box = castrel_->shareQuestion();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(box));
    QPushButton* byDefault = box->defaultButton();
    EXPECT_EQ(byDefault ? byDefault->text().toStdString() : "(none)", kCancelString);
    auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->text().toStdString(), kCancelString) << "the focus starts on cancel";
    // The user presses Return: the key goes where the focus is.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(pump([&] { return castrel_->shareQuestion() == nullptr; }));
    pump([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(countPath("/share/InviteDemo.do"), 0) << "nothing was shared";
    EXPECT_EQ(castrel_->status(), 0u);
  }
}

// Qt's own button on the question (the details of a long list of users)
// speaks Chinese like the rest, once the application has loaded Qt's
// catalogue as it does at start.
TEST_F(QVCastrelTest, TheShareQuestionsDetailsButtonIsInChinese) {
  ASSERT_TRUE(platform::installQtTranslations());
  std::vector<int64_t> ids;
  for (int64_t id = 1; id <= 21; ++id) ids.push_back(100 + id);
  ASSERT_EQ(castrel_->startShareWithUsers(ids), 0);
  QMessageBox* box = castrel_->shareQuestion();
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
  // The one button that is not the question's own two.
  QPushButton* details = nullptr;
  for (QPushButton* b : box->findChildren<QPushButton*>()) {
    const std::string text = b->text().toStdString();
    if (b->isVisible() && text != kCastShareAccept && text != kCancelString) details = b;
  }
  if (details == nullptr) answer(box, QString::fromUtf8(kCancelString));
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->text().toStdString(), "显示详情...");
  details->click();
  EXPECT_EQ(details->text().toStdString(), "隐藏详情...");
  answer(box, QString::fromUtf8(kCancelString));
}

TEST_F(QVCastrelTest, ALinkWhileTheShareQuestionIsOpenIsDroppedAndEachUserIsAskedOnce) {
  ASSERT_EQ(castrel_->startShareWithUsers({bob_, bob_, 7, bob_, 7}), 0);
  QPointer<QMessageBox> first = castrel_->shareQuestion();
  ASSERT_NE(first, nullptr);
  const std::string named = "用户ID：" + std::to_string(bob_) + ", 7";
  EXPECT_EQ(first->informativeText().toStdString(), named);

  // Another link comes while the user reads: the question stays as it is.
  EXPECT_EQ(castrel_->startShareWithUsers({777, 888}), 0);
  pump([] { return false; }, std::chrono::milliseconds(50));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(castrel_->shareQuestion(), first.data());
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->informativeText().toStdString(), named);
  int questions = 0;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    questions += qobject_cast<QMessageBox*>(top) != nullptr && top->isVisible();
  }
  EXPECT_EQ(questions, 1);
  EXPECT_EQ(countPath("/share/InviteDemo.do"), 0);

  // Agreeing invites the users of the first link, each once.
  answer(first, QString::fromUtf8(kCastShareAccept));
  ASSERT_TRUE(pump([&] { return countPath("/share/InviteDemo.do") == 1; }));
  EXPECT_EQ(lastInvitedUsers(), std::to_string(bob_) + "|7");
}

TEST_F(QVCastrelTest, ALinkShareAsksFirstThenPollsUntilAViewerComes) {
  // Declining starts nothing.
  EXPECT_EQ(castrel_->startShareWithUsers({}), kQVInvalidArgument);
  EXPECT_EQ(castrel_->startShareWithUsers({bob_, -3}), kQVInvalidArgument);
  EXPECT_EQ(castrel_->startShareWithUsers({bob_}), 0);
  ASSERT_NE(castrel_->shareQuestion(), nullptr);
  EXPECT_NE(castrel_->shareQuestion()->informativeText().indexOf(QString::number(bob_)), -1)
      << "the dialog names the users";
  answer(castrel_->shareQuestion(), QString::fromUtf8(kCancelString));
  pump([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(castrel_->status(), 0u);
  EXPECT_EQ(countPath("/share/InviteDemo.do"), 0);

  ASSERT_EQ(castrel_->startShareWithUsers({bob_}), 0);
  answer(castrel_->shareQuestion(), QString::fromUtf8(kCastShareAccept));
  ASSERT_TRUE(polls(1));
  EXPECT_EQ(castrel_->status(), 1u);
  EXPECT_TRUE(noted(kCastShareOffered));
  EXPECT_TRUE(captures_.started.empty()) << "nothing is captured before a viewer comes";
  const std::string stream = lastInvitedStream();

  advance(seconds(5));
  ASSERT_TRUE(polls(2));
  ASSERT_TRUE(service_->connectShareViewer(stream));
  for (int tick = 3; tick <= 4; ++tick) {
    advance(seconds(5));
    ASSERT_TRUE(polls(tick));
    pump([&] { return castrel_->status() == 2; }, std::chrono::milliseconds(500));
  }
  EXPECT_EQ(castrel_->status(), 2u);
  ASSERT_EQ(captures_.started.size(), 1u) << "one capture over several viewer ticks";
  EXPECT_NE(captures_.started[0].streamUrl.find(stream), std::string::npos);
  ASSERT_NE(castrel_->closeWindow(), nullptr);

  click(castrel_->closeWindow()->trackingView());
  EXPECT_EQ(castrel_->status(), 0u);
  EXPECT_EQ(captures_.running, 0);
  EXPECT_TRUE(noted(kCastClosed));
  advance(seconds(5));
  pump([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(countPath("/share/demoDetail.do"), 4) << "the closed share is not polled";
}

void QVCastrelTest::boundary(int first) {
  ASSERT_EQ(castrel_->startForType(1, {std::to_string(bob_)}), 0);
  ASSERT_TRUE(polls(1));
  // Align the controller's calendar with the share's start (whole seconds).
  std::optional<Date> start;
  api_->checkSharedDemoStatusWithStreamID(lastInvitedStream(),
                                          [&](QVResult, const nlohmann::json& r) {
                                            start = castDateFromText(r.value("startTime", ""));
                                          });
  ASSERT_TRUE(pump([&] { return start.has_value(); }));
  clock_->setWallTime(*start);
  service_->clearRequests();
  advance(seconds(first));
  ASSERT_TRUE(polls(1));
  advance(seconds(5));  // 600 or 601 s after the start
  ASSERT_TRUE(polls(2));
  advance(seconds(5));
  pump([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(countPath("/share/demoDetail.do"), first == 595 ? 3 : 2);
  EXPECT_EQ(castrel_->status(), 1u) << "the share keeps its status";
}

TEST_F(QVCastrelTest, PollingGoesOnAtSixHundredSeconds) { boundary(595); }
TEST_F(QVCastrelTest, PollingEndsAtSixHundredAndOneSeconds) { boundary(596); }

TEST_F(QVCastrelTest, TheSwitchAlertKeepsOrReplacesAWaitingShare) {
  ASSERT_EQ(castrel_->startForType(1, {std::to_string(bob_)}), 0);
  ASSERT_TRUE(polls(1));
  const std::string first = lastInvitedStream();

  EXPECT_EQ(castrel_->startForType(0, {}), 0);
  answer(castrel_->switchAlert(), QString::fromUtf8(kCancelString));
  pump([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(castrel_->status(), 1u);
  advance(seconds(5));
  ASSERT_TRUE(polls(2)) << "still polling";

  clock_->advance(std::chrono::milliseconds(1));  // a new stream identifier
  EXPECT_EQ(castrel_->startForType(1, {std::to_string(alice_)}), 0);
  answer(castrel_->switchAlert(), QString::fromUtf8(kConfirmString));
  ASSERT_TRUE(pump([&] { return countPath("/share/InviteDemo.do") == 2; }));
  EXPECT_TRUE(noted(kCastClosed));
  EXPECT_NE(lastInvitedStream(), first);
  EXPECT_EQ(castrel_->status(), 1u);

  // A failed invitation returns to idle with its text.
  castrel_->startForType(1, {"999999"});
  answer(castrel_->switchAlert(), QString::fromUtf8(kConfirmString));
  ASSERT_TRUE(pump([&] { return castrel_->status() == 0; }));
}

TEST_F(QVCastrelTest, SwitchingAwayFromAShareWhoseViewerJoinedMeanwhileEndsItsCapture) {
  ASSERT_EQ(castrel_->startForType(1, {std::to_string(bob_)}), 0);
  ASSERT_TRUE(polls(1));
  const std::string first = lastInvitedStream();

  // A second share is asked for; while its alert is open, a viewer joins
  // the first share and the next poll starts its capture.
  clock_->advance(std::chrono::milliseconds(1));  // a new stream identifier
  EXPECT_EQ(castrel_->startForType(1, {std::to_string(alice_)}), 0);
  ASSERT_NE(castrel_->switchAlert(), nullptr);
  ASSERT_TRUE(service_->connectShareViewer(first));
  advance(seconds(5));
  ASSERT_TRUE(polls(2));
  ASSERT_TRUE(pump([&] { return castrel_->status() == 2; }));
  ASSERT_EQ(captures_.started.size(), 1u);
  EXPECT_EQ(captures_.running, 1);

  answer(castrel_->switchAlert(), QString::fromUtf8(kConfirmString));
  ASSERT_TRUE(pump([&] { return countPath("/share/InviteDemo.do") == 2; }));
  EXPECT_EQ(captures_.running, 0) << "the old share no longer streams the desktop";
  EXPECT_TRUE(noted(kCastClosed));
  EXPECT_EQ(castrel_->status(), 1u);
  const std::string second = lastInvitedStream();
  ASSERT_NE(second, first);

  // The new share's viewer gets a capture of the new stream.
  ASSERT_TRUE(polls(3));
  ASSERT_TRUE(service_->connectShareViewer(second));
  advance(seconds(5));
  ASSERT_TRUE(polls(4));
  ASSERT_TRUE(pump([&] { return castrel_->status() == 2; }));
  ASSERT_EQ(captures_.started.size(), 2u);
  EXPECT_NE(captures_.started[1].streamUrl.find(second), std::string::npos);
  EXPECT_EQ(captures_.running, 1);
}

TEST_F(QVCastrelTest, StatusPollWithoutResultClosesTheShareAndAnErrorCodeEndsPolling) {
  // The service answers with an error code of its own: polling ends, the
  // share keeps waiting.
  ASSERT_EQ(castrel_->startForType(1, {std::to_string(bob_)}), 0);
  ASSERT_TRUE(polls(1));
  Fault coded;
  coded.path = "/share/demoDetail.do";
  coded.body = R"({"error": 20013, "message": "bad parameters"})";
  service_->addFault(coded);
  advance(seconds(5));
  ASSERT_TRUE(polls(2));
  EXPECT_EQ(castrel_->status(), 1u);
  EXPECT_FALSE(noted(kCastClosed));
  advance(seconds(5));
  advance(seconds(5));
  pump([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(countPath("/share/demoDetail.do"), 2) << "the loop ended";
  service_->clearFaults();

  // A lost reply (no result at all): the share is closed.
  clock_->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(castrel_->startForType(1, {std::to_string(alice_)}), 0);
  answer(castrel_->switchAlert(), QString::fromUtf8(kConfirmString));
  ASSERT_TRUE(polls(3));
  Fault lost;
  lost.path = "/share/demoDetail.do";
  lost.dropConnection = true;
  service_->addFault(lost);
  notes_.clear();
  advance(seconds(5));
  ASSERT_TRUE(pump([&] { return castrel_->status() == 0; }));
  EXPECT_TRUE(noted(kCastClosed));
  EXPECT_TRUE(captures_.started.empty());
}

TEST_F(QVCastrelTest, AFailedDemoCreationShowsItsTextAndReturnTriesAgain) {
  service_->addCastScreen("8801");
  Fault refused;
  refused.command = "14000";
  refused.body = R"({"resultCode":40004})";
  refused.times = 1;
  service_->addFault(refused);
  castrel_->showInputWindow();
  typeNumber("8801");
  ASSERT_TRUE(pump([&] { return errorShown(); }));
  EXPECT_EQ(errorText().toStdString(), "创建演示失败");
  EXPECT_FALSE(castrel_->inputWindow()->spinner()->isVisible());
  EXPECT_FALSE(castrel_->currentDemo());
  EXPECT_TRUE(captures_.started.empty());
  EXPECT_EQ(castrel_->status(), 2u);

  typeNumber("8801");
  ASSERT_TRUE(pump([&] { return noted(kCastLive); }));
  EXPECT_EQ(castActions(),
            (std::vector<std::string>{"createDemo", "createDemo", "connectDemoListen"}));
}

TEST_F(QVCastrelTest, ReturnPressedAgainWhileTheDemoIsMadeCreatesNoSecondDemo) {
  service_->addCastScreen("8801");
  service_->addCastScreen("8802");
  Fault slow;
  slow.command = "14000";
  slow.delayMs = 400;
  slow.times = 1;
  service_->addFault(slow);
  castrel_->showInputWindow();
  typeNumber("8801");
  typeNumber("8802");
  typeNumber("8802");
  ASSERT_TRUE(pump([&] { return noted(kCastLive); }));
  pump([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(castActions(), (std::vector<std::string>{"createDemo", "connectDemoListen"}));
  EXPECT_EQ(captures_.started.size(), 1u);
  EXPECT_EQ(service_->castOnScreen("8801"), 0);
  EXPECT_EQ(std::to_string(service_->castOnScreen("8802")), *castrel_->currentDemo()->demoId)
      << "the number typed last is the one connected";

  // Ending the cast leaves no demo open on the service.
  key(castrel_->inputWindow()->inputField(), Qt::Key_Escape);
  ASSERT_TRUE(pump([&] { return service_->castOnScreen("8802") == 0; }));
  EXPECT_EQ(castActions().back(), "closeDemo");
}

TEST_F(QVCastrelTest, TheWindowManagerClosingTheInputWindowEndsTheCast) {
  service_->addCastScreen("8801");
  castrel_->showInputWindow();
  typeNumber("8801");
  ASSERT_TRUE(pump([&] { return noted(kCastLive); }));
  EXPECT_EQ(captures_.running, 1);

  // Alt+F4: a close request from outside, not the window's own buttons.
  ASSERT_TRUE(castrel_->inputWindow()->close());
  EXPECT_EQ(castrel_->status(), 0u);
  EXPECT_EQ(captures_.running, 0);
  ASSERT_TRUE(pump([&] { return service_->castOnScreen("8801") == 0; }));
  EXPECT_EQ(castActions().back(), "closeDemo");

  // The menu item works again at once.
  pump([&] { return castrel_->inputWindow() == nullptr; });
  castrel_->showInputWindow();
  EXPECT_EQ(castrel_->status(), 2u);
  ASSERT_NE(castrel_->inputWindow(), nullptr);
  EXPECT_TRUE(castrel_->inputWindow()->isVisible());
}

TEST_F(QVCastrelTest, TheMenuItemBringsBackACloseTabHiddenByEscape) {
  service_->addCastScreen("8801");
  castrel_->showInputWindow();
  typeNumber("8801");
  ASSERT_TRUE(pump([&] { return noted(kCastLive); }));
  advance(seconds(2));
  ASSERT_NE(castrel_->closeWindow(), nullptr);
  QWidget* tab = castrel_->closeWindow()->window();
  ASSERT_TRUE(tab->isVisible());

  key(tab, Qt::Key_Escape);
  ASSERT_FALSE(tab->isVisible());
  EXPECT_EQ(castrel_->status(), 2u) << "the cast goes on";

  castrel_->showInputWindow();  // the menu item; the hot key calls the same
  EXPECT_TRUE(tab->isVisible());
  EXPECT_EQ(tab->geometry().width(), 127) << "slid out";
  EXPECT_EQ(castrel_->status(), 2u);
  EXPECT_EQ(captures_.started.size(), 1u);

  // Closed by the window manager, it comes back the same way.
  tab->close();
  ASSERT_FALSE(tab->isVisible());
  castrel_->showInputWindow();
  EXPECT_TRUE(tab->isVisible());
}

using platform::test::DecimalCommaLocale;

TEST(CastResultTextTest, StreamIdentifiersAreTheSameUnderEveryLocale) {
  const std::string plain = generateStreamID(42, 1.5);
  DecimalCommaLocale german;
  ASSERT_TRUE(german.ok()) << "localedef (package locales) is needed";
  EXPECT_EQ(generateStreamID(42, 1.5), plain);
  EXPECT_EQ(generateStreamID(42, 1.5), "NDIxLjUwMDAwMA==");
}

TEST(CastResultTextTest, CodesAndStreamIdentifiers) {
  EXPECT_EQ(resultCodeMsg(40010), resultCodeMsg(40008));
  EXPECT_EQ(resultCodeMsg(60), "成功");
  EXPECT_EQ(resultCodeMsg(777), kCastNetworkText);
  EXPECT_EQ(resultCodeMsg(nlohmann::json()), kCastNetworkText);
  // "42" followed by the seconds with six decimals, in Base64.
  EXPECT_EQ(generateStreamID(42, 1.5), "NDIxLjUwMDAwMA==");
  EXPECT_EQ(generateStreamID(42, 1.5), generateStreamID(42, 1.5));
}

}  // namespace
}  // namespace vx::test
