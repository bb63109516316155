// The application's objects on a (private) session bus: the mail plug-in's
// question answered to the asker alone, the announcement without secrets,
// and a second start handing its link to the running instance.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include "app/BusServices.h"
#include "app/tests/HubWorld.h"

namespace vx::test {

// Receives every answerTheCurUserInfo broadcast.
class SignalListener : public QObject {
  Q_OBJECT
 public:
  std::vector<QVariantMap> seen;
 public slots:
  void onAnswer(const QVariantMap& info) { seen.push_back(info); }
};

namespace {

bool waitFor(const std::function<bool()>& done, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

QDBusConnection connection(const char* name) {
  return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

// Asks the application at the bus name `service`.
QVariantMap ask(QDBusConnection& asker, const QString& service) {
  QDBusMessage call = QDBusMessage::createMethodCall(service, platform::kAppObjectPath,
                                                     platform::kMailInterface, "askTheCurUserInfo");
  QDBusPendingReply<QVariantMap> reply = asker.asyncCall(call);
  EXPECT_TRUE(waitFor([&] { return reply.isFinished(); }));
  EXPECT_FALSE(reply.isError()) << reply.error().message().toStdString();
  return reply.value();
}

bool mentionsASecret(const QVariantMap& info) {
  return info.contains("accessToken") || info.contains("refreshToken") ||
         info.contains("curUserID");
}

TEST(SessionBus, MailQuestionIsAnsweredToTheAskerAndNoSecretIsBroadcast) {
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  HubWorld w;
  w.seedSignedIn();
  ASSERT_EQ(w.db->initDB([] {}), 0);

  QDBusConnection serviceConn = connection("vx-test-app");
  QDBusConnection askerConn = connection("vx-test-plugin");
  QDBusConnection listenerConn = connection("vx-test-listener");
  ASSERT_TRUE(serviceConn.isConnected());
  platform::SessionBus bus(serviceConn);
  // Asked at its unique name, so that tests running at the same time on the
  // same bus do not compete for the application's name.
  const QString app = serviceConn.baseService();

  // Another client listens to every broadcast of the interface, from anyone.
  SignalListener listener;
  ASSERT_TRUE(listenerConn.connect("", platform::kAppObjectPath, platform::kMailInterface,
                                   "answerTheCurUserInfo", &listener, SLOT(onAnswer(QVariantMap))));

  std::vector<std::string> opened;
  AppBusObject object(
      bus,
      [&w] {
        MailPluginData data;
        w.hub->getMailPluginData(data);
        return data;
      },
      [&](const std::string& url) { opened.push_back(url); });
  ASSERT_TRUE(object.start());

  // Both interfaces are on the one object the application exports.
  QDBusMessage introspect = QDBusMessage::createMethodCall(
      app, platform::kAppObjectPath, "org.freedesktop.DBus.Introspectable", "Introspect");
  QDBusPendingReply<QString> xml = askerConn.asyncCall(introspect);
  ASSERT_TRUE(waitFor([&] { return xml.isFinished(); }));
  EXPECT_TRUE(xml.value().contains(platform::kMailInterface));
  EXPECT_TRUE(xml.value().contains(platform::kAppInterface));
  QDBusMessage link = QDBusMessage::createMethodCall(app, platform::kAppObjectPath,
                                                     platform::kAppInterface, "openURL");
  link << QString("vexadrive://share?hid=1|2");
  QDBusPendingReply<> linkReply = askerConn.asyncCall(link);
  ASSERT_TRUE(waitFor([&] { return linkReply.isFinished(); }));
  EXPECT_FALSE(linkReply.isError()) << linkReply.error().message().toStdString();
  EXPECT_EQ(opened, std::vector<std::string>{"vexadrive://share?hid=1|2"});
  ASSERT_TRUE(waitFor([&] { return !listener.seen.empty(); }));
  EXPECT_EQ(listener.seen[0], (QVariantMap{{"userInfo", "test"}}));

  // Two questions, two answers, each to its asker.
  for (int i = 0; i < 2; ++i) {
    const QVariantMap answer = ask(askerConn, app);
    EXPECT_EQ(answer.value("curUserID").toLongLong(), w.demoID);
    EXPECT_EQ(answer.value("curUserID").typeId(), QMetaType::LongLong);
    EXPECT_EQ(answer.value("accessToken").toString().toStdString(), w.global("accessToken"));
    EXPECT_EQ(answer.value("refreshToken").toString().toStdString(), w.global("refreshToken"));
    EXPECT_FALSE(answer.value("accessToken").toString().isEmpty());
  }

  // After log-out nobody is named.
  w.db->logout();
  EXPECT_TRUE(ask(askerConn, app).isEmpty());

  // Let any stray broadcast arrive: the listener saw the announcement only.
  waitFor([] { return false; }, 300);
  ASSERT_EQ(listener.seen.size(), 1u);
  for (const auto& info : listener.seen) EXPECT_FALSE(mentionsASecret(info));

  QDBusConnection::disconnectFromBus("vx-test-app");
  QDBusConnection::disconnectFromBus("vx-test-plugin");
  QDBusConnection::disconnectFromBus("vx-test-listener");
}

TEST(SessionBus, SecondStartHandsItsLinkToTheRunningInstanceAndEnds) {
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  guiApp();
  QDBusConnection serviceConn = connection("vx-test-running");
  platform::SessionBus bus(serviceConn);
  // Another test process on the same bus may hold the name for a moment.
  ASSERT_TRUE(waitFor(
      [&] { return bus.claimName(platform::kAppBusName) == platform::SessionBus::Claim::Owned; }));
  std::vector<std::string> opened;
  // Exactly what the application exports, the mail hand-off included.
  AppBusObject app(
      bus, [] { return MailPluginData{}; }, [&](const std::string& url) { opened.push_back(url); });
  ASSERT_TRUE(app.start());

  TempDir home;
  QProcess second;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", QString::fromStdString(home.path()));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("ASAN_OPTIONS", "detect_leaks=0");
  second.setProcessEnvironment(env);
  second.start(VX_APP_PROGRAM, {"vexadrive://share?hid=5|6"});
  ASSERT_TRUE(second.waitForStarted());
  ASSERT_TRUE(waitFor([&] { return second.state() == QProcess::NotRunning; }, 30000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(opened, std::vector<std::string>{"vexadrive://share?hid=5|6"});
  // It ended before opening anything: no store, no log, no folder.
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/.movari"));

  bus.releaseName(platform::kAppBusName);
  QDBusConnection::disconnectFromBus("vx-test-running");
}

}  // namespace
}  // namespace vx::test

#include "SessionBusTest.moc"
