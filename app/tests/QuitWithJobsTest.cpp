// Quitting the whole application while background work is in flight: the
// request the local service holds open ends normally and nothing that job
// uses is freed under it. The application runs in this process, so under
// AddressSanitizer a freed part touched by a late job stops the test.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <QAction>
#include <QSettings>
#include <QSysInfo>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/StatusItem/CrashHandler.h"
#include "app/StatusItem/QVCrashReporter.h"
#include "app/tests/AppRun.h"
#include "foundation/base/DesktopUtils.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

size_t feedbackRequests(movari::local::LocalService& service) {
  size_t n = 0;
  for (const auto& r : service.requests()) n += r.command() == "9800";
  return n;
}

// Removes a table the store needs and no secret lives in: the store no
// longer opens, while the rest of the file stays readable for a cleared
// copy.
void dropATable(const std::string& dbPath) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dbPath.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "drop table nd_cache", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

size_t databaseUploads(movari::local::LocalService& service) {
  size_t n = 0;
  for (const auto& r : service.requests()) {
    if (r.command() != "9800") continue;
    for (const auto& p : r.parts) n += p.fileName == "movari.db";
  }
  return n;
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
  for (int i = 0; i < 1200 && stored() == 1000; ++i) {  // 60 s at most
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GT(stored(), 1000);
}

// A damaged store (a table gone) found at the start: its cleared copy goes
// to support on the background pool while the application ends for its
// recovery restart. The upload is held longer than the hub waits for it, so
// only the end of the application keeps the client it sends with alive.
TEST(QuitWithJobs, QuitForADatabaseRecoveryLetsItsUploadFinish) {
  withoutSessionBus();
  HubWorld w;
  w.hostName = QSysInfo::machineHostName().toStdString();
  w.seedSignedIn();
  pointApplicationAt(w);
  dropATable(w.db->databasePath());
  const std::string relaunched = w.dir.path() + "/relaunched";
  setenv("VX_RELAUNCH_PROBE_OUT", relaunched.c_str(), 1);
  std::atomic<bool> applicationAlive{true};
  std::atomic<int> heldWhileAlive{-1};
  movari::local::Fault hold;
  hold.command = "9800";
  hold.delayMs = 3000;
  hold.whileHeld = [&](const movari::local::RecordedRequest&) {
    heldWhileAlive = applicationAlive.load() ? 1 : 0;
  };
  w.service->addFault(hold);
  AppRunOptions options;
  options.hubJobsWait = std::chrono::milliseconds(500);
  options.afterApplication = [&] { applicationAlive = false; };
  runApplication([] {}, options);
  // The cleared copy was sent once, and the service's hold on it ended
  // while the application (the client waiting for the reply among it)
  // still existed.
  EXPECT_EQ(databaseUploads(*w.service), 1u);
  EXPECT_EQ(heldWhileAlive.load(), 1);
  // The process ended for the recovery restart, which starts 3 s later.
  std::string started;
  for (int i = 0; i < 1200 && started.find("-201") == std::string::npos; ++i) {  // 60 s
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
