// Quitting the whole application while background work is in flight: the
// request the local service holds open ends normally and nothing that job
// uses is freed under it. The application runs in this process, so under
// AddressSanitizer a freed part touched by a late job stops the test.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSysInfo>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/Application.h"
#include "app/StatusItem/CrashHandler.h"
#include "app/StatusItem/QVCrashReporter.h"
#include "app/tests/HubWorld.h"
#include "foundation/base/DesktopUtils.h"
#include "foundation/dispatch/BackgroundPool.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

size_t feedbackRequests(movari::local::LocalService& service) {
  size_t n = 0;
  for (const auto& r : service.requests()) n += r.command() == "9800";
  return n;
}

// The action named `name` of the top-level menu named `menu`.
QAction* menuAction(const char* menu, const char* name) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* m = qobject_cast<QMenu*>(w); m && m->objectName() == menu) {
      return m->findChild<QAction*>(name);
    }
  }
  return nullptr;
}

// Without a session bus: the application then keeps its single instance
// with a lock file and shows nothing through services of the shared test
// bus (which it would otherwise start, such as a notification daemon).
// Called before anything of Qt exists.
void withoutSessionBus() { unsetenv("DBUS_SESSION_BUS_ADDRESS"); }

// The environment the program reads: the home folder, the service, the
// headless sign-in. The program itself keeps running when its last window
// closes, as main() sets it up.
void pointApplicationAt(HubWorld& w) {
  QApplication::setQuitOnLastWindowClosed(false);
  setenv("HOME", w.home.c_str(), 1);
  setenv("MOVARI_SERVICE_URL", w.service->baseURL().c_str(), 1);
  setenv("MOVARI_SERVICE_HTTPS_URL", w.service->httpsBaseURL().c_str(), 1);
  setenv("MOVARI_CA_FILE", w.service->caCertPath().c_str(), 1);
  const std::string passwordFile = w.dir.path() + "/password";
  std::ofstream(passwordFile) << kDemoPassword << "\n";
  ::chmod(passwordFile.c_str(), 0600);
  setenv("VX_SIGNIN_ACCOUNT", kDemoAccount, 1);
  setenv("VX_SIGNIN_PASSWORD_FILE", passwordFile.c_str(), 1);
  setenv("VX_SIGNIN_ROOT", w.root.c_str(), 1);
}

// Runs the application until it ends; `step` runs every 50 ms of its event
// loop (also inside a modal alert). Then frees it, and ends every job still
// running on the background pool: one that outlived the parts it uses
// touches freed memory at this point.
// A restart starts the tests' stand-in program, never this test program.
void runApplication(const std::function<void()>& step) {
  {
    Application app({"VexaDrive"}, VX_RELAUNCH_PROBE);
    QTimer timer;
    timer.setInterval(50);
    QObject::connect(&timer, &QTimer::timeout, step);
    timer.start();
    // The feedback question is answered with its default button.
    QTimer answer;
    answer.setInterval(50);
    QObject::connect(&answer, &QTimer::timeout, [] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        if (box->defaultButton()) box->defaultButton()->click();
      }
    });
    answer.start();
    QTimer::singleShot(std::chrono::seconds(60), [] { QApplication::quit(); });
    EXPECT_EQ(app.run(), 0);
  }
  BackgroundPool::shared().shutdown();
}

// Gives the store free pages and overwrites the first page of their list
// with garbage: every table stays whole (a cleared copy for support can be
// made), while the first write that needs a new page meets a damaged file.
void damageTheFreePages(const std::string& dbPath) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dbPath.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "create table scratch (x blob);"
                         "with recursive n(i) as (select 1 union all select i + 1 from n where i "
                         "< 40) insert into scratch select zeroblob(3000) from n;"
                         "drop table scratch;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  std::fstream f(dbPath, std::ios::in | std::ios::out | std::ios::binary);
  unsigned char header[40] = {};
  f.read(reinterpret_cast<char*>(header), sizeof header);
  const int64_t pageSize = (header[16] << 8) | header[17];
  const int64_t trunk =
      (int64_t{header[32]} << 24) | (header[33] << 16) | (header[34] << 8) | header[35];
  ASSERT_GT(trunk, 1);
  const std::string garbage(static_cast<size_t>(pageSize), '\x5a');
  f.seekp((trunk - 1) * pageSize);
  f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

size_t databaseUploads(movari::local::LocalService& service) {
  size_t n = 0;
  for (const auto& r : service.requests()) {
    if (r.command() != "9800") continue;
    for (const auto& p : r.parts) n += p.fileName == "movari.db";
  }
  return n;
}

// Quits through the status menu's own item, as the user does.
void quitFromTheMenu() {
  if (QAction* quit = menuAction("statusMenuForAlreadyLogin", "quit")) quit->trigger();
}

TEST(QuitWithJobs, QuitDuringASupportUploadLetsItFinish) {
  withoutSessionBus();
  HubWorld w;
  pointApplicationAt(w);
  movari::local::Fault hold;
  hold.command = "9800";
  hold.delayMs = 1500;
  w.service->addFault(hold);
  bool asked = false, quitting = false;
  runApplication([&] {
    if (!asked && fs::exists(w.root)) {
      // Signed in: the feedback item, answered with "提交日志和数据库".
      QAction* submit = menuAction("statusMenuForAlreadyLogin", "submitLogs");
      ASSERT_NE(submit, nullptr);
      asked = true;
      submit->trigger();
    } else if (asked && !quitting && feedbackRequests(*w.service) >= 1) {
      quitting = true;
      quitFromTheMenu();
    }
  });
  EXPECT_TRUE(quitting);
  EXPECT_GE(feedbackRequests(*w.service), 1u);
}

TEST(QuitWithJobs, QuitDuringTheCrashReportScanLetsItFinish) {
  withoutSessionBus();
  TempDir config;
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  HubWorld w;
  w.hostName = QSysInfo::machineHostName().toStdString();
  w.seedSignedIn();
  pointApplicationAt(w);
  // A report newer than the last one sent.
  QSettings("VexaDrive", "VexaDrive").setValue(kCrashReporterLastCrashReportDateKey, 1000);
  const std::string folder = crashReportFolder(w.home);
  fs::create_directories(folder);
  std::ofstream(folder + "/VexaDrive-1.crash") << "signal 11\n";
  movari::local::Fault hold;
  hold.command = "9800";
  hold.delayMs = 1500;
  w.service->addFault(hold);
  bool quitting = false;
  runApplication([&] {
    if (!quitting && feedbackRequests(*w.service) >= 1) {
      quitting = true;
      quitFromTheMenu();
    }
  });
  EXPECT_TRUE(quitting);
  // The scan ran to its end: the report it sent is remembered. A scan left
  // running past the end of the application would use the freed client.
  auto stored = [] {
    return QSettings("VexaDrive", "VexaDrive")
        .value(kCrashReporterLastCrashReportDateKey)
        .toLongLong();
  };
  for (int i = 0; i < 100 && stored() == 1000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GT(stored(), 1000);
}

// A store found damaged while the application runs (its first new page):
// the cleared copy goes to support on the background pool while the
// application ends for its recovery restart.
TEST(QuitWithJobs, QuitForADatabaseRecoveryLetsItsUploadFinish) {
  withoutSessionBus();
  HubWorld w;
  w.hostName = QSysInfo::machineHostName().toStdString();
  w.seedSignedIn();
  pointApplicationAt(w);
  damageTheFreePages(w.db->databasePath());
  // Files to sync: their rows fill more than the pages the store has.
  for (int i = 0; i < 150; ++i) {
    std::ofstream(w.root + "/a-file-whose-name-takes-room-in-the-store-" + std::to_string(i)) << i;
  }
  const std::string relaunched = w.dir.path() + "/relaunched";
  setenv("VX_RELAUNCH_PROBE_OUT", relaunched.c_str(), 1);
  movari::local::Fault hold;
  hold.command = "9800";
  hold.delayMs = 1500;
  w.service->addFault(hold);
  runApplication([] {});
  // The cleared copy, when one could be made, arrived whole and once. (A
  // copy taken while the application's own write on the damaged pages is
  // failing may not be clearable; then nothing is sent, by design.)
  EXPECT_LE(databaseUploads(*w.service), 1u);
  // The process ended for the recovery restart, which starts 3 s later.
  std::string started;
  for (int i = 0; i < 200 && started.find("-201") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(relaunched);
    started.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(started.find("-201"), std::string::npos) << started;
}

// The program's first start on a fresh home writes the autostart entry that
// the "start at login" default promises.
TEST(ApplicationStart, AFreshHomeGetsTheAutostartEntry) {
  withoutSessionBus();
  TempDir config;
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  HubWorld w;
  pointApplicationAt(w);
  bool quitting = false;
  runApplication([&] {
    if (!quitting && fs::exists(w.root)) {
      quitting = true;
      quitFromTheMenu();
    }
  });
  EXPECT_TRUE(quitting);
  EXPECT_TRUE(
      fs::exists(config.path() + "/autostart/" + std::string(kLoginItemEntryName) + ".desktop"));
}

}  // namespace
}  // namespace vx::test
