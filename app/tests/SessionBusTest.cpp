// The application's object on a session bus: the mail plug-in's question
// answered to the asker alone, the announcement without secrets, and the
// running application's own export reached by the mail plug-in and by a
// second start handing its link over.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSysInfo>
#include <optional>

#include "app/BusServices.h"
#include "app/tests/AppRun.h"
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

  AppBusObject object(
      bus,
      [&w] {
        MailPluginData data;
        w.hub->getMailPluginData(data);
        return data;
      },
      nullptr);
  ASSERT_TRUE(object.start());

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

// The real application on a bus of its own, reached as the mail plug-in and
// a second start reach it: its own start-up exports both interfaces, the
// mail question names the signed-in user, and a second start hands its link
// to it (the share question opens there, naming each user once) and ends
// untouched. Links sent over the bus while that question is open neither
// replace it nor share anything; one of another scheme is refused.
TEST(SessionBus, TheRunningApplicationAnswersBothInterfacesAndTakesASecondStartsLink) {
  PrivateSessionBus privateBus;
  ASSERT_TRUE(privateBus.started());
  HubWorld w;
  w.hostName = QSysInfo::machineHostName().toStdString();
  w.seedSignedIn();
  pointApplicationAt(w);

  QDBusConnection askerConn = connection("vx-test-plugin");
  QDBusConnection listenerConn = connection("vx-test-listener");
  ASSERT_TRUE(askerConn.isConnected());
  SignalListener listener;
  ASSERT_TRUE(listenerConn.connect("", platform::kAppObjectPath, platform::kMailInterface,
                                   "answerTheCurUserInfo", &listener, SLOT(onAnswer(QVariantMap))));

  enum class Phase { Ask, Introspect, SecondStart, Question, MoreLinks, Done } phase = Phase::Ask;
  std::optional<QDBusPendingReply<QVariantMap>> asking;
  std::optional<QDBusPendingReply<QString>> introspecting;
  QVariantMap answer;
  QString xml;
  TempDir secondHome;
  QProcess second;
  int secondExit = -1;
  QString question;
  QPointer<QMessageBox> questionBox;
  QElapsedTimer sinceSecondEnded;
  // Further links over the bus while the question is open: one of the
  // application's scheme, one of another.
  std::optional<QDBusPendingReply<>> sameScheme, otherScheme;
  bool questionStood = false;
  int questionsShown = 0;
  AppRunOptions options;
  // The share question is looked at, not answered.
  options.answerQuestions = false;
  runApplication(
      [&] {
        switch (phase) {
          case Phase::Ask:
            // Asked again until the application owns its name and has
            // signed the user in.
            if (asking && asking->isFinished()) {
              if (!asking->isError() && asking->value().value("curUserID").toLongLong() != 0) {
                answer = asking->value();
                phase = Phase::Introspect;
              }
              asking.reset();
            }
            if (!asking && phase == Phase::Ask) {
              asking = askerConn.asyncCall(
                  QDBusMessage::createMethodCall(platform::kAppBusName, platform::kAppObjectPath,
                                                 platform::kMailInterface, "askTheCurUserInfo"));
            }
            break;
          case Phase::Introspect:
            if (!introspecting) {
              introspecting = askerConn.asyncCall(QDBusMessage::createMethodCall(
                  platform::kAppBusName, platform::kAppObjectPath,
                  "org.freedesktop.DBus.Introspectable", "Introspect"));
            } else if (introspecting->isFinished()) {
              xml = introspecting->value();
              QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
              env.insert("HOME", QString::fromStdString(secondHome.path()));
              env.insert("QT_QPA_PLATFORM", "offscreen");
              env.insert("ASAN_OPTIONS", "detect_leaks=0");
              second.setProcessEnvironment(env);
              second.start(VX_APP_PROGRAM, {"vexadrive://share?hid=5|6|5|5"});
              phase = Phase::SecondStart;
            }
            break;
          case Phase::SecondStart:
            if (second.state() == QProcess::NotRunning) {
              secondExit = second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -2;
              sinceSecondEnded.start();
              phase = Phase::Question;
            }
            break;
          case Phase::Question:
            for (QWidget* top : QApplication::topLevelWidgets()) {
              auto* box = qobject_cast<QMessageBox*>(top);
              if (box && box->isVisible() && box->informativeText().contains("5, 6")) {
                question = box->informativeText();
                questionBox = box;
              }
            }
            if (questionBox) {
              auto openURL = [&](const char* url) {
                QDBusMessage call =
                    QDBusMessage::createMethodCall(platform::kAppBusName, platform::kAppObjectPath,
                                                   platform::kAppInterface, "openURL");
                call << QString(url);
                return QDBusPendingReply<>(askerConn.asyncCall(call));
              };
              sameScheme = openURL("vexadrive://share?hid=777|888");
              otherScheme = openURL("https://example.org/?hid=777|888");
              phase = Phase::MoreLinks;
            } else if (sinceSecondEnded.elapsed() > 10000) {
              // The link arrives with the second start's call: a few
              // seconds cover a loaded machine.
              phase = Phase::Done;
              quitFromTheMenu();
            }
            break;
          case Phase::MoreLinks:
            if (sameScheme->isFinished() && otherScheme->isFinished()) {
              questionStood = questionBox && questionBox->isVisible() &&
                              questionBox->informativeText() == question;
              for (QWidget* top : QApplication::topLevelWidgets()) {
                questionsShown += qobject_cast<QMessageBox*>(top) && top->isVisible();
              }
              if (questionBox) questionBox->reject();
              phase = Phase::Done;
              quitFromTheMenu();
            }
            break;
          case Phase::Done:
            break;
        }
      },
      options);

  ASSERT_EQ(phase, Phase::Done);
  // One object, both interfaces, as the application's start-up exports it.
  EXPECT_TRUE(xml.contains(platform::kMailInterface)) << xml.toStdString();
  EXPECT_TRUE(xml.contains(platform::kAppInterface)) << xml.toStdString();
  // The mail question named the signed-in user, to the asker.
  EXPECT_EQ(answer.value("curUserID").toLongLong(), w.demoID);
  EXPECT_FALSE(answer.value("accessToken").toString().isEmpty());
  // The second start ended at once, without a store, a log or a folder of
  // its own, and its link reached the running application.
  EXPECT_EQ(secondExit, 0);
  EXPECT_FALSE(std::filesystem::exists(secondHome.path() + "/.movari"));
  ASSERT_FALSE(question.isEmpty()) << "the second start's link never reached the application";
  EXPECT_EQ(question.toStdString(), "用户ID：5, 6") << "each user is named once";
  // While the question was open: the link of the application's scheme was
  // dropped and the question stood, the other one was refused; nothing was
  // shared.
  ASSERT_TRUE(sameScheme && otherScheme);
  EXPECT_FALSE(sameScheme->isError()) << sameScheme->error().message().toStdString();
  EXPECT_TRUE(otherScheme->isError());
  EXPECT_EQ(otherScheme->error().type(), QDBusError::InvalidArgs);
  EXPECT_TRUE(questionStood) << "the open question was replaced";
  EXPECT_EQ(questionsShown, 1);
  int invitations = 0;
  for (const auto& r : w.service->requests()) invitations += r.path == "/share/InviteDemo.do";
  EXPECT_EQ(invitations, 0);
  // Broadcast: the start-up announcement only, naming nobody.
  ASSERT_EQ(listener.seen.size(), 1u);
  EXPECT_EQ(listener.seen[0], (QVariantMap{{"userInfo", "test"}}));

  QDBusConnection::disconnectFromBus("vx-test-plugin");
  QDBusConnection::disconnectFromBus("vx-test-listener");
}

// A relaunch (log out, signing in again) is started 3 s before the old
// instance may have finished shutting down on a loaded machine: it waits for
// the name instead of taking the old instance for a running one and ending.
TEST(SessionBus, ARelaunchWaitsForTheInstanceItReplacesToEnd) {
  PrivateSessionBus privateBus;
  ASSERT_TRUE(privateBus.started());
  guiApp();
  QDBusConnection previousConn = connection("vx-test-previous");
  platform::SessionBus previous(previousConn);
  ASSERT_EQ(previous.claimName(platform::kAppBusName), platform::SessionBus::Claim::Owned);

  TempDir home;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", QString::fromStdString(home.path()));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("ASAN_OPTIONS", "detect_leaks=0");
  QProcess relaunched;
  relaunched.setProcessEnvironment(env);
  relaunched.start(VX_APP_PROGRAM, {QString::number(kRestartLogout)});
  ASSERT_TRUE(relaunched.waitForStarted(20000));
  // The old instance is still shutting down.
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 1500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(relaunched.state(), QProcess::Running) << "the relaunch ended while the old one ran";

  // The old instance ends: the relaunch becomes the instance.
  previous.releaseName(platform::kAppBusName);
  QDBusConnection::disconnectFromBus("vx-test-previous");
  QDBusConnection watcherConn = connection("vx-test-watcher");
  platform::SessionBus watcher(watcherConn);
  EXPECT_TRUE(waitFor([&] { return watcher.hasOwner(platform::kAppBusName); }));
  EXPECT_EQ(relaunched.state(), QProcess::Running);
  relaunched.terminate();
  EXPECT_TRUE(waitFor([&] { return relaunched.state() == QProcess::NotRunning; }, 30000));
  if (relaunched.state() != QProcess::NotRunning) relaunched.kill();
  relaunched.waitForFinished(5000);
  QDBusConnection::disconnectFromBus("vx-test-watcher");
}

}  // namespace
}  // namespace vx::test

#include "SessionBusTest.moc"
