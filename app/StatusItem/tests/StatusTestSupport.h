// Shared pieces of the status-item tests: one QApplication per test process
// (offscreen, or the Xvfb display for screenshot tests), the artefact
// folder, and a store on a temp folder with a signed-in user.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QPixmap>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/records/SyncSource.h"
#include "foundation/records/UserInfo.h"
#include "foundation/records/UserSettingInfo.h"
#include "foundation/store/DBAccessor.h"

namespace vx::testing {

// The application; `onDisplay` asks for the X display (screenshots) when
// one is there.
inline QApplication& statusApp(bool onDisplay = false) {
  static int argc = 1;
  static char name[] = "vx_status_item_tests";
  static char* argv[] = {name, nullptr};
  // Never destroyed: tearing Qt down after the tests' own statics have
  // gone serves no test.
  static QApplication* app = nullptr;
  if (app == nullptr) {
    if (onDisplay && std::getenv("DISPLAY") != nullptr) {
      ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
      ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    app = new QApplication(argc, argv);
  }
  return *app;
}

inline std::string artifactDir() {
  const char* env = std::getenv("VX_TEST_ARTIFACTS");
  std::string dir =
      env != nullptr && *env != '\0' ? env : std::string(VX_BINARY_DIR) + "/test-artifacts";
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::string saveScreenshot(const QPixmap& pixmap, const std::string& name) {
  const std::string path = artifactDir() + "/" + name;
  pixmap.save(QString::fromStdString(path));
  return path;
}

inline constexpr int64_t kStatusUser = 4242;

// A store on `dir` with user kStatusUser signed in, root `root`.
inline std::unique_ptr<DBAccessor> makeSignedInStore(const std::string& dir,
                                                     const std::string& root,
                                                     const std::string& accountName = "alice") {
  auto db = std::make_unique<DBAccessor>(dir + "/movari.db");
  EXPECT_EQ(db->initDB(nullptr), kQVSuccess);
  UserInfo user{kStatusUser, accountName, 1};
  SyncSource self;
  self.userID = kStatusUser;
  self.userType = 1;
  UserSettingInfo settings;
  settings.userID = kStatusUser;
  settings.name = accountName;
  settings.rootDir = root;
  db->initUserInfo(kStatusUser, "AT", "RT", "pc", user, self, false, settings, {});
  db->initWithUserID(kStatusUser, root);
  return db;
}

}  // namespace vx::testing
