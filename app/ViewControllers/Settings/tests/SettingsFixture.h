// A preferences window on a real store in a temp folder (one signed-in user
// with a settings row and an exclusion), a temp XDG configuration (autostart
// folder, sidebar bookmarks, preferences file, mail host), a mail installer
// on a small archive of the test's own, and a hot-key manager on a recording
// registry. The hub and engine are recorded through SettingsActions.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zip.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/Integration/MailPluginInstall.h"
#include "app/Integration/QVShortCutManager.h"
#include "app/Integration/UserDefaults.h"
#include "app/ViewControllers/Settings/MainSettingWindowController.h"
#include "foundation/store/DBAccessor.h"
#include "platform/tests/KeyringCalls.h"

namespace vx::testing {

class RecordingRegistry : public HotKeyRegistry {
 public:
  bool registerHotKey(const HotKey& hotKey) override {
    // A key code another program holds is refused, as the X server does.
    if (std::find(taken.begin(), taken.end(), hotKey.keyCode) != taken.end()) return false;
    registered.push_back(hotKey);
    return true;
  }
  void unregisterHotKey(const std::string& name) override {
    std::erase_if(registered, [&](const HotKey& h) { return h.name == name; });
  }
  std::vector<HotKey> registered;
  std::vector<int32_t> taken;
};

// What the window asked of the hub and the engine, in order.
struct ActionLog {
  std::vector<std::string> calls;
  std::vector<bool> https;
  std::vector<std::vector<std::string>> selectSyncLists;
  std::vector<std::string> moveDestinations;
  std::vector<std::function<void(int32_t)>> moveCallbacks;
  int castrelOpened = 0;
};

// One QApplication per process, ended when the test program's tests are
// done and before static destructors run (ending it from a static
// destructor races Qt's own static input devices).
inline std::unique_ptr<QApplication>& settingsAppHolder() {
  static std::unique_ptr<QApplication> app;
  return app;
}

class SettingsAppEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { settingsAppHolder().reset(); }
};

inline QApplication& settingsApp() {
  static int argc = 1;
  static char name[] = "vx_settings_tests";
  static char* argv[] = {name, nullptr};
  auto& app = settingsAppHolder();
  if (!app) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    app = std::make_unique<QApplication>(argc, argv);
    ::testing::AddGlobalTestEnvironment(new SettingsAppEnvironment);
  }
  return *app;
}

inline bool pumpUntil(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

// Escape as the user presses it: to the widget with the keyboard focus, or
// to the active window when no widget has it. False when no window would
// take the key.
inline bool pressEscapeAsTheUser() {
  QWidget* target = QApplication::focusWidget();
  if (target == nullptr) target = QApplication::activeWindow();
  if (target == nullptr) return false;
  QTest::keyClick(target, Qt::Key_Escape);
  return true;
}

// After a sheet over `window` has ended, the keyboard is back on `window`:
// it is the active window (waited for a moment, as window activation comes
// through the event loop).
inline bool keyboardBackOn(QWidget* window) {
  return QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }, 500);
}

class SettingsFixture : public ::testing::Test {
 protected:
  // The signed-in user (a test may set it before SetUp).
  int64_t userID_ = 7;

  void SetUp() override {
    settingsApp();
    char tmpl[] = "/tmp/vx-prefs.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    oldConfig_ = getenvOr("XDG_CONFIG_HOME");
    ::setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    std::filesystem::create_directories(dir_ + "/config");
    root_ = dir_ + "/Home/a/VexaDrive/";
    std::filesystem::create_directories(root_);

    store_ = std::make_unique<DBAccessor>(dir_ + "/movari.db");
    ASSERT_EQ(store_->initDB([] {}), kQVSuccess);
    UserSettingInfo settings;
    settings.userID = userID_;
    settings.name = "alice@example.com";
    settings.rootDir = root_;
    settings.sambaStatus = 1;
    UserInfo user;
    user.userID = userID_;
    user.name = "Alice";
    SyncSource self;
    self.userID = userID_;
    store_->initUserInfo(userID_, "at", "rt", "alice-pc", user, self, false, settings,
                         {root_ + "docs/", root_ + "Photos/2013/"});
    store_->initWithUserID(userID_, root_);

    defaults_ = std::make_unique<UserDefaults>(dir_ + "/config/VexaDrive/defaults.json");
    MailInstallConfig mail;
    mail.archivePath = dir_ + "/VXMailPlugin.mailbundle.zip";
    mail.bundlesDir = dir_ + "/data/VexaMail/Bundles";
    mail.hostSettingsFile = dir_ + "/config/VexaMail/settings.json";
    mail.hostInfoFile = dir_ + "/data/VexaMail/Info.json";
    mail.messageInfoFile = dir_ + "/data/VexaMail/Message/Info.json";
    writeBundleArchive(mail.archivePath);
    mailInstall_ = std::make_unique<MailPluginInstall>(*defaults_, mail);
    shortCuts_ = std::make_unique<QVShortCutManager>(*defaults_, registry_);
  }

  void TearDown() override {
    window_.reset();
    store_.reset();
    // The store's keyring writes (and the mark beside the store that ends
    // them) go on on the keyring's worker: they end before the environment
    // changes and the folder goes.
    EXPECT_TRUE(vx::test::waitForQueuedKeyringCalls());
    if (oldConfig_.empty()) {
      ::unsetenv("XDG_CONFIG_HOME");
    } else {
      ::setenv("XDG_CONFIG_HOME", oldConfig_.c_str(), 1);
    }
    std::filesystem::remove_all(dir_);
  }

  static std::string getenvOr(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
  }

  static void writeBundleArchive(const std::string& path) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    static const char kInfo[] = R"({"SupportedPluginCompatibilityUUIDs": []})";
    static const char kLib[] = "library";
    zip_dir_add(z, "VXMailPlugin.mailbundle/", ZIP_FL_ENC_UTF_8);
    zip_file_add(z, "VXMailPlugin.mailbundle/Contents/Info.json",
                 zip_source_buffer(z, kInfo, sizeof kInfo - 1, 0), ZIP_FL_ENC_UTF_8);
    zip_file_add(z, "VXMailPlugin.mailbundle/Contents/Linux/libVXMailPlugin.so",
                 zip_source_buffer(z, kLib, sizeof kLib - 1, 0), ZIP_FL_ENC_UTF_8);
    ASSERT_EQ(zip_close(z), 0);
  }

  SettingsActions recordingActions() {
    SettingsActions a;
    a.setHttps = [this](bool on) {
      log_.calls.push_back("setHttps");
      log_.https.push_back(on);
    };
    a.logout = [this] { log_.calls.push_back("logout"); };
    a.selectSyncChanged = [this](std::vector<std::string> dirs) {
      log_.calls.push_back("selectSyncChanged");
      log_.selectSyncLists.push_back(std::move(dirs));
    };
    a.moveRootDir = [this](std::string dst, std::function<void(int32_t)> done) {
      log_.calls.push_back("moveRootDir");
      log_.moveDestinations.push_back(dst);
      log_.moveCallbacks.push_back(std::move(done));
    };
    a.updateBandwidthSetting = [this] { log_.calls.push_back("updateBandwidthSetting"); };
    a.updateProxySetting = [this] { log_.calls.push_back("updateProxySetting"); };
    a.openCastrelWindow = [this] { ++log_.castrelOpened; };
    return a;
  }

  MainSettingDependencies dependencies() {
    MainSettingDependencies d;
    d.store = store_.get();
    d.mailInstall = mailInstall_.get();
    d.shortCutManager = shortCuts_.get();
    d.loginItems = LoginItemSwitch::forThisApplication();
    d.chooseFolder = [this](const std::string& start) {
      chooserStarts_.push_back(start);
      return chosenFolder_;
    };
    return d;
  }

  // The window as the hub makes it: three records filled from the store.
  MainSettingWindowController& openWindow(SettingsActions actions = {},
                                          MainSettingDependencies deps = {}) {
    if (!actions.logout) actions = recordingActions();
    if (!deps.store) deps = dependencies();
    GlobalSettingInfo global;
    UserSettingInfo settings;
    UserInfo user;
    store_->loadAllSettingInfo(global, settings, user);
    window_ = std::make_unique<MainSettingWindowController>(global, settings, user,
                                                            std::move(actions), std::move(deps));
    window_->show();
    return *window_;
  }

  std::string global(const std::string& key) {
    std::string v;
    (void)store_->getGlobalSetting(key, v);
    return v;
  }
  UserSettingInfo storedRow() {
    UserSettingInfo s;
    s.userID = userID_;
    store_->getUserSettingInfo(s);
    return s;
  }
  // Presses a button of the open alert and lets it finish.
  void pressAlert(bool defaultButton) {
    QMessageBox* alert = window_->currentAlert();
    ASSERT_NE(alert, nullptr);
    auto* b = alert->findChild<QPushButton*>(defaultButton ? "defaultButton" : "alternateButton");
    ASSERT_NE(b, nullptr);
    b->click();
    QApplication::processEvents();
  }

  std::string dir_;
  std::string oldConfig_;
  std::string root_;
  std::unique_ptr<DBAccessor> store_;
  std::unique_ptr<UserDefaults> defaults_;
  std::unique_ptr<MailPluginInstall> mailInstall_;
  RecordingRegistry registry_;
  std::unique_ptr<QVShortCutManager> shortCuts_;
  std::unique_ptr<MainSettingWindowController> window_;
  ActionLog log_;
  std::optional<std::string> chosenFolder_;
  std::vector<std::string> chooserStarts_;
};

}  // namespace vx::testing
