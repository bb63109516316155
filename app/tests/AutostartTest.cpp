// Start at login on a fresh home: the first start writes the autostart
// entry the default promises, and the preferences switch shows and changes
// what is really there.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCheckBox>
#include <QMessageBox>
#include <filesystem>

#include "app/DesktopStoreHooks.h"
#include "app/ViewControllers/Settings/MainSettingWindowController.h"
#include "app/tests/HubWorld.h"
#include "foundation/base/DesktopUtils.h"
#include "foundation/store/DBAccessor.h"
#include "platform/Spawn.h"
#include "platform/XdgAutostart.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

TEST(Autostart, AFreshHomeGetsTheEntryAndTheSwitchFollowsIt) {
  guiApp();
  TempDir home;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string oldConfig = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", (home.path() + "/.config").c_str(), 1);
  const std::string entry = home.path() + "/.config/autostart/" + kLoginItemEntryName + ".desktop";

  DBAccessor db(home.path() + "/movari.db");
  db.setDesktopHooks(desktopStoreHooks());
  ASSERT_EQ(db.initDB([] {}), 0);
  std::vector<std::string> command;
  ASSERT_TRUE(platform::XdgAutostart::readCommand(entry, command));
  EXPECT_EQ(command, std::vector<std::string>{platform::selfExecutablePath()});

  const auto openWindow = [&db] {
    GlobalSettingInfo global;
    UserSettingInfo settings;
    UserInfo user;
    db.loadAllSettingInfo(global, settings, user);
    MainSettingDependencies deps;
    deps.store = &db;
    deps.loginItems = LoginItemSwitch::forThisApplication();
    return std::make_unique<MainSettingWindowController>(global, settings, user, SettingsActions{},
                                                         std::move(deps));
  };
  {
    auto window = openWindow();
    ASSERT_TRUE(window->startOnStartupButton->isChecked());
    window->startOnStartupButton->click();
    EXPECT_FALSE(fs::exists(entry));
    window->startOnStartupButton->click();
    EXPECT_TRUE(fs::exists(entry));
  }
  // Removed behind its back (the user cleaned the folder): the switch says
  // so although the setting still reads on.
  fs::remove(entry);
  EXPECT_TRUE(openWindow()->startOnStartupButton->isChecked() == false);
  std::string stored;
  ASSERT_EQ(db.getGlobalSetting("isAutoRun", stored), 0);
  EXPECT_EQ(stored, "1");

  if (oldConfig.empty()) {
    ::unsetenv("XDG_CONFIG_HOME");
  } else {
    ::setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1);
  }
}

}  // namespace
}  // namespace vx::test
