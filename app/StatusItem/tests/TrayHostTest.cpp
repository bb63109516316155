// The status item on a desktop whose tray host starts after the
// application: the item runs as a program of its own on the test display
// (Qt picks its tray protocol once per process), a StatusNotifierItem
// watcher as another on the test session bus.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <cstdlib>

#include "app/StatusItem/tests/StatusTestSupport.h"

namespace vx::testing {
namespace {

// A program of the probe whose printed lines are read as they come.
class Probe {
 public:
  explicit Probe(const char* role, const QProcessEnvironment& env) {
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(VX_TRAY_PROBE, {role});
  }
  ~Probe() { stop(); }
  void stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(5000);
  }
  // Waits for the line `expected`, printed after the last one waited for;
  // false after 30 s or when the program ends.
  bool waitForLine(const QString& expected) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
      while (process_.canReadLine()) {
        const QString next = QString::fromUtf8(process_.readLine()).trimmed();
        if (next == expected) return true;
      }
      if (process_.state() == QProcess::NotRunning) return false;
      process_.waitForReadyRead(200);
    }
    return false;
  }
  qint64 pid() const { return process_.processId(); }

 private:
  QProcess process_;
};

TEST(TrayHost, AStatusNotifierHostStartedLaterGetsTheItemAndTheWindowGoes) {
  if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
    GTEST_SKIP() << "needs a display and a session bus (scripts/with-test-env.sh)";
  statusApp();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "xcb");

  // No tray host: the status window carries the item.
  Probe item("item", env);
  ASSERT_TRUE(item.waitForLine("window"));

  // A desktop's tray starts: the item registers with it and the window goes.
  auto watcher = std::make_unique<Probe>("watcher", env);
  ASSERT_TRUE(watcher->waitForLine("ready"));
  // (Items of other tests' processes on the shared bus may register too.)
  EXPECT_TRUE(watcher->waitForLine(QString("item of process %1").arg(item.pid())));
  EXPECT_TRUE(item.waitForLine("tray"));

  // The tray goes away: the window comes back.
  watcher->stop();
  EXPECT_TRUE(item.waitForLine("window"));
}

}  // namespace
}  // namespace vx::testing
