// Desktop notifications end to end on the private session bus: the gate of
// "isDesktopNotify", the notification on the wire, clicks on a web context
// and on a path, and the single click slot of the user notifications.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QTest>
#include <QVariantMap>

#include "app/StatusItem/DesktopNotifications.h"
#include "app/StatusItem/tests/StatusTestSupport.h"
#include "foundation/dispatch/SerialQueue.h"
#include "platform/qt/FreedesktopNotifier.h"
#include "sdk/tests/ServiceFixture.h"
#include "sdk/tests/TempFolder.h"

namespace vx::testing {

// A notification service for tests: owns "org.freedesktop.Notifications"
// on its own connection to the private session bus, keeps every Notify
// call, and plays the user's click (ActionInvoked) and the time-out
// (NotificationClosed with reason 1).
class TestNotificationServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  // What one Notify call carried. The icon, the id to replace and the time-out are not kept, as no
  // test looks at them.
  struct Shown {
    uint id;
    QString app;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
  };

  // The named connection makes the server a peer of its own on the bus, apart from
  // QDBusConnection::sessionBus(). It announces "body-markup" by default, so bodies count as
  // markup and a literal "<" or "&" has to arrive escaped.
  explicit TestNotificationServer(QStringList capabilities = {"body", "body-markup", "actions"})
      : connection_(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, "test-notification-server")),
        capabilities_(std::move(capabilities)) {}
  // The object and the name are given back explicitly, so that the next test's server can own the
  // name and a test can make the service vanish midway by destroying the server.
  ~TestNotificationServer() override {
    connection_.unregisterObject("/org/freedesktop/Notifications");
    connection_.unregisterService("org.freedesktop.Notifications");
    QDBusConnection::disconnectFromBus("test-notification-server");
  }

  // The object is registered before the name: whoever sees the name appear finds the object
  // already answering. The chain stops at the first step that fails.
  bool start() {
    return connection_.isConnected() &&
           connection_.registerObject("/org/freedesktop/Notifications", this,
                                      QDBusConnection::ExportScriptableSlots) &&
           connection_.registerService("org.freedesktop.Notifications");
  }

  // "default" is the action key the notification specification gives to a click on the
  // notification itself.
  void click(uint id) { emitSignal("ActionInvoked", {id, QString("default")}); }
  // The reason must be a uint. A plain 1 would travel as a signed integer and change the signature
  // of the signal.
  void expire(uint id) { emitSignal("NotificationClosed", {id, uint(1)}); }

  std::vector<Shown> shown;

 public Q_SLOTS:
  Q_SCRIPTABLE QStringList GetCapabilities() { return capabilities_; }
  // The parameter types make up the D-Bus signature of the method, so the unnamed ones must stay
  // although they are not used.
  Q_SCRIPTABLE uint Notify(const QString& app, uint, const QString&, const QString& summary,
                           const QString& body, const QStringList& actions,
                           const QVariantMap& hints, int) {
    // The id is raised before use, so ids start at 1; the specification does not allow 0.
    shown.push_back({++lastID_, app, summary, body, actions, hints});
    return lastID_;
  }
  Q_SCRIPTABLE void CloseNotification(uint id) { expire(id); }

 private:
  void emitSignal(const char* name, const QVariantList& args) {
    QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", name);
    signal.setArguments(args);
    connection_.send(signal);
  }

  QDBusConnection connection_;
  QStringList capabilities_;
  uint lastID_ = 0;
};

namespace {

// Joins a real notifier and a test server over the session bus, with the signed-in client behind
// the pages and a recording opener in place of the desktop. Work for the main queue runs only
// while waitFor drains it, so a test has to wait before it looks at results.
class DesktopNotificationsTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    statusApp();
    // Skipping leaves the objects below unmade. TearDown still runs after a skip, and resetting an
    // empty unique_ptr does nothing.
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
    signIn();
    db_ = makeSignedInStore(tmp_.path(), tmp_.path() + "/root/");
    // The server takes its name before the notifier is made, so the notifier starts with a service
    // on the bus.
    server_ = std::make_unique<TestNotificationServer>();
    ASSERT_TRUE(server_->start());
    notifier_ = std::make_unique<platform::FreedesktopNotifier>();
    pages_ = std::make_unique<SignedInPages>(
        WebLinks(service_->baseURL()), [this](std::string& c) { return client_->getAuthCode(c); },
        opener_, background_);
    notes_ = std::make_unique<DesktopNotifications>(
        DesktopNotifications::Deps{*notifier_, *db_, *pages_, opener_, mainQueue_});
  }
  // The queue given to pages_ is shut down first. The objects then go in the reverse order of
  // their making, since notes_ was built on notifier_, db_ and pages_, and pages_ uses the client
  // of the base fixture.
  void TearDown() override {
    background_.shutdown();
    notes_.reset();
    pages_.reset();
    notifier_.reset();
    server_.reset();
    db_.reset();
    ServiceFixture::TearDown();
  }
  // Pumps the main queue and Qt's events until `done`.
  bool waitFor(const std::function<bool()>& done) {
    // qWaitFor runs Qt's events but knows nothing of mainQueue_, so the queue is drained on each
    // check. After 5000 ms without success the result is false.
    return QTest::qWaitFor(
        [&] {
          mainQueue_.drain();
          return done();
        },
        5000);
  }

  TempFolder tmp_;
  std::unique_ptr<DBAccessor> db_;
  std::unique_ptr<TestNotificationServer> server_;
  std::unique_ptr<platform::FreedesktopNotifier> notifier_;
  RecordingDesktopOpener opener_;
  SerialQueue background_{"test.background"};
  std::unique_ptr<SignedInPages> pages_;
  std::unique_ptr<DesktopNotifications> notes_;
};

TEST_F(DesktopNotificationsTest, ServiceNotificationsFollowTheSwitch) {
  db_->setGlobalSetting("isDesktopNotify", "0");
  // Sent before the one that is let through, so if the gate failed, the count or the summary of
  // shown[0] below would give it away.
  notes_->showDesktopNotify("off", "sub", "text", "");
  db_->setGlobalSetting("isDesktopNotify", "1");
  notes_->showDesktopNotify("拷贝成功", "never shown", "a.txt已经成功拷贝到Brisova目录 <b>&</b>",
                            "");
  ASSERT_TRUE(waitFor([&] { return server_->shown.size() == 1; }));
  const auto& n = server_->shown[0];
  EXPECT_EQ(n.app, "VexaDrive");
  EXPECT_EQ(n.summary, "拷贝成功");
  EXPECT_EQ(n.body, "a.txt已经成功拷贝到Brisova目录 &lt;b&gt;&amp;&lt;/b&gt;");  // plain text
  EXPECT_TRUE(n.actions.isEmpty());                                              // nothing to click
  EXPECT_EQ(n.hints.value("desktop-entry").toString(), "com.halvorn.VexaDrive");
  // The user notifications are not gated.
  db_->setGlobalSetting("isDesktopNotify", "0");
  // The std::function argument picks the overload for user notifications, where a string as the
  // fourth argument picks the gated one. The subtitle appears here, on a line of its own above the
  // text.
  notes_->showDesktopNotify("投射", "副标题", "正文", std::function<void()>());
  ASSERT_TRUE(waitFor([&] { return server_->shown.size() == 2; }));
  EXPECT_EQ(server_->shown[1].body, "副标题\n正文");
  EXPECT_EQ(DesktopNotifications::defaultNotificationKinds(),
            (std::vector<std::string>{"myNotification", "myNote"}));
}

// Shows five notifications with different contexts and clicks them all. The last two, one with a
// leading "-" and one with a file address, are shown like the others, but their clicks must reach
// neither the browser nor the file manager.
TEST_F(DesktopNotificationsTest, AClickOpensAWebContextOrShowsAPath) {
  db_->setGlobalSetting("isDesktopNotify", "1");
  const std::string site = service_->baseURL();
  notes_->showDesktopNotify("消息", "", "新消息", site + "/msg.htm?id=9");
  notes_->showDesktopNotify("消息", "", "外站", "HTTPS://elsewhere.test/x");
  notes_->showDesktopNotify("团队", "", "已加入", tmp_.path() + "/root/我的团队协作区/T/");
  notes_->showDesktopNotify("坏", "", "x", "-oProxyCommand=evil");
  notes_->showDesktopNotify("坏", "", "x", "file:///etc/passwd");
  ASSERT_TRUE(waitFor([&] { return server_->shown.size() == 5; }));
  // The server records a call before its reply has travelled back, so shown.size() alone does not
  // mean that the notifier can already match a click to its id.
  ASSERT_TRUE(waitFor([&] { return notifier_->pendingClicks() == 5; }));
  for (const auto& n : server_->shown) server_->click(n.id);
  // A refused click is used up as well, so zero pending means all five were handled and the list
  // of calls is complete.
  ASSERT_TRUE(waitFor([&] { return notifier_->pendingClicks() == 0; }));
  const auto calls = opener_.calls();
  ASSERT_EQ(calls.size(), 3u);
  // Compared as a prefix because the code differs from run to run. It is joined with "&" since the
  // address already has a query.
  EXPECT_EQ(calls[0].rfind("url " + site + "/msg.htm?id=9&code=", 0), 0u) << calls[0];
  EXPECT_EQ(calls[1], "url HTTPS://elsewhere.test/x");  // no code for another site
  EXPECT_EQ(calls[2], "reveal " + tmp_.path() + "/root/我的团队协作区/T/");
}

TEST_F(DesktopNotificationsTest, UserNotificationsShareOneClickSlot) {
  std::vector<std::string> ran;
  notes_->showDesktopNotify("一", "", "first", [&] { ran.push_back("first"); });
  notes_->showDesktopNotify("二", "", "second", [&] { ran.push_back("second"); });
  ASSERT_TRUE(waitFor([&] { return notifier_->pendingClicks() == 2; }));
  server_->click(server_->shown[0].id);
  ASSERT_TRUE(waitFor([&] { return !ran.empty(); }));
  // The first notification was clicked, yet the second action ran: the later call had replaced the
  // action in the slot.
  EXPECT_EQ(ran, std::vector<std::string>{"second"});
  // A third without an action empties the slot: clicks then run nothing.
  notes_->showDesktopNotify("三", "", "third", std::function<void()>());
  // One click was used up and one notification was added, so two are pending again: the second and
  // the third.
  ASSERT_TRUE(waitFor([&] { return notifier_->pendingClicks() == 2; }));
  server_->click(server_->shown[1].id);
  // The time-out ends the third notification without a click, and it must leave the pending count
  // too.
  server_->expire(server_->shown[2].id);
  ASSERT_TRUE(waitFor([&] { return notifier_->pendingClicks() == 0; }));
  EXPECT_EQ(ran, std::vector<std::string>{"second"});
}

TEST_F(DesktopNotificationsTest, ActionOutcomesFollowTheSwitchAndAreNotLostWithoutAService) {
  std::vector<std::string> shownElsewhere;
  // A second object beside notes_, because only this one has the last callback, which takes
  // outcomes when no notification service is there.
  DesktopNotifications notes(
      DesktopNotifications::Deps{*notifier_, *db_, *pages_, opener_, mainQueue_,
                                 [&](const std::string& title, const std::string& text) {
                                   shownElsewhere.push_back(title + "|" + text);
                                 }});
  // A notification service: the notification, nothing else.
  db_->setGlobalSetting("isDesktopNotify", "1");
  notes.showActionOutcome("成功提交", "您已成功提交同步日志文件");
  ASSERT_TRUE(waitFor([&] { return server_->shown.size() == 1; }));
  EXPECT_EQ(server_->shown[0].summary, "成功提交");
  // The user's switch off: nothing is shown at all.
  db_->setGlobalSetting("isDesktopNotify", "0");
  notes.showActionOutcome("拷贝成功", "a.txt");
  // No notification service: the outcome is shown another way.
  server_.reset();
  db_->setGlobalSetting("isDesktopNotify", "1");
  notes.showActionOutcome("拷贝失败", "b.txt");
  ASSERT_TRUE(waitFor([&] { return !shownElsewhere.empty(); }));
  // A single entry also shows that neither the delivered outcome nor the one switched off was
  // passed to the callback.
  EXPECT_EQ(shownElsewhere, std::vector<std::string>{"拷贝失败|b.txt"});
}

}  // namespace
}  // namespace vx::testing

#include "DesktopNotificationsTest.moc"
