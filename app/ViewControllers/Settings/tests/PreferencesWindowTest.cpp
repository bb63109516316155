// The preferences window on a real store: panes, switches and their side
// effects, log out, Mail integration and the hot-key recorder.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QToolBar>
#include <filesystem>
#include <functional>
#include <utility>

#include "app/ViewControllers/Settings/SettingsTexts.h"
#include "app/ViewControllers/Settings/ShortcutRecorder.h"
#include "app/ViewControllers/Settings/tests/SettingsFixture.h"
#include "foundation/base/DesktopUtils.h"
#include "platform/Spawn.h"
#include "platform/XdgAutostart.h"

namespace fs = std::filesystem;

namespace vx::testing {
namespace {

class PreferencesWindowTest : public SettingsFixture {};

TEST_F(PreferencesWindowTest, PanesLoadFromTheStore) {
  store_->setGlobalSetting("isDesktopNotify", "0");
  store_->setGlobalSetting("isAutoRun", "1");
  store_->setGlobalSetting("isLanSync", "1");
  store_->setGlobalSetting("isHttps", "1");
  // Start at login shows the autostart entry that is there.
  ASSERT_EQ(LoginItemSwitch::forThisApplication().add(), 0);
  auto& w = openWindow();
  EXPECT_EQ(w.curContentView(), w.generalView);
  EXPECT_TRUE(w.generalToolbarItem->isChecked());
  EXPECT_FALSE(w.showDesktopNotifyButton->isChecked());
  EXPECT_TRUE(w.startOnStartupButton->isChecked());
  EXPECT_TRUE(w.enableLanSyncButton->isChecked());
  EXPECT_TRUE(w.httpsProtectionButton->isChecked());
  EXPECT_EQ(w.loginNameTextField->text(), QStringLiteral("登录账号：alice@example.com"));
  EXPECT_EQ(w.displayNameTextField->text(), QStringLiteral("用户名：Alice"));
  EXPECT_EQ(w.computerNameTextField->text(), QStringLiteral("计算机名：alice-pc"));
  EXPECT_EQ(w.moveRootDirButton->itemText(0), QStringLiteral("a")) << "the folder holding the root";
  EXPECT_TRUE(w.smbCheckbox->isChecked());
  // No hot key stored: the recorder shows F6 with the command flag.
  EXPECT_EQ(w.shortcutRecorder->keyCode(), 97);
  EXPECT_EQ(w.shortcutRecorder->modifierFlags(), 0x100000);
  EXPECT_EQ(w.shortcutRecorder->text(), QStringLiteral("Ctrl+F6"));

  // The toolbar's three items, in order, with their identifiers.
  auto actions = w.toolbar->actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->objectName(), kGeneralToolbarItemIdentifier);
  EXPECT_EQ(actions[1]->objectName(), kAccountToolbarItemIdentifier);
  EXPECT_EQ(actions[2]->objectName(), kAdvanceToolbarItemIdentifier);
  EXPECT_EQ(actions[2]->text(), QStringLiteral("高级"));

  // Each pane in turn; the advanced pane takes the Mail box from the
  // installer each time it is brought up.
  w.accountToolbarItem->trigger();
  EXPECT_EQ(w.curContentView(), w.accountView);
  EXPECT_TRUE(w.accountView->isVisible());
  EXPECT_FALSE(w.generalView->isVisible());
  w.advanceToolbarItem->trigger();
  EXPECT_FALSE(w.mailIntegrationCheckBox->isChecked());
  mailInstall_->setMailIntegrationValueOnly(true);
  w.advanceSetting();  // already shown: nothing happens
  EXPECT_FALSE(w.mailIntegrationCheckBox->isChecked());
  w.generalToolbarItem->trigger();
  w.advanceToolbarItem->trigger();
  EXPECT_TRUE(w.mailIntegrationCheckBox->isChecked());

  // A second showing keeps what the user set, not what the store says.
  w.showDesktopNotifyButton->click();
  store_->setGlobalSetting("isDesktopNotify", "0");
  w.hide();
  w.show();
  EXPECT_TRUE(w.showDesktopNotifyButton->isChecked());
}

TEST_F(PreferencesWindowTest, SwitchesWriteTheirKeysAndSideEffects) {
  auto& w = openWindow();
  struct Case {
    QCheckBox* box;
    const char* key;
  };
  for (Case c : {Case{w.showDesktopNotifyButton, "isDesktopNotify"},
                 Case{w.enableLanSyncButton, "isLanSync"}}) {
    bool before = c.box->isChecked();
    c.box->click();
    EXPECT_EQ(global(c.key), before ? "0" : "1") << c.key;
    c.box->click();
    EXPECT_EQ(global(c.key), before ? "1" : "0") << c.key;
  }

  // Start at login: the autostart entry of this executable.
  platform::XdgAutostart autostart(platform::XdgAutostart::defaultFolder());
  std::string entry = autostart.entryPath(kLoginItemEntryName);
  ASSERT_EQ(autostart.folder(), dir_ + "/config/autostart");
  // No entry yet: the box says so, whatever the stored setting says.
  EXPECT_FALSE(w.startOnStartupButton->isChecked());
  EXPECT_FALSE(fs::exists(entry));
  w.startOnStartupButton->click();
  EXPECT_EQ(global("isAutoRun"), "1");
  std::vector<std::string> command;
  ASSERT_TRUE(platform::XdgAutostart::readCommand(entry, command));
  EXPECT_EQ(command, std::vector<std::string>{platform::selfExecutablePath()});
  w.startOnStartupButton->click();
  EXPECT_EQ(global("isAutoRun"), "0");
  EXPECT_FALSE(fs::exists(entry));

  // HTTPS goes to the hub, which stores it itself.
  bool https = w.httpsProtectionButton->isChecked();
  w.httpsProtectionButton->click();
  w.httpsProtectionButton->click();
  EXPECT_EQ(log_.https, (std::vector<bool>{!https, https}));
}

TEST_F(PreferencesWindowTest, AutoRunIsOnlyRecordedWhenTheEntryChanged) {
  store_->setGlobalSetting("isAutoRun", "0");
  // The autostart folder cannot be made: a file stands in its place.
  std::ofstream(dir_ + "/config/autostart") << "not a folder";
  auto& w = openWindow();
  ASSERT_FALSE(w.startOnStartupButton->isChecked());
  w.startOnStartupButton->click();
  EXPECT_EQ(global("isAutoRun"), "0");
  EXPECT_FALSE(w.startOnStartupButton->isChecked()) << "the box shows what is true";
}

TEST_F(PreferencesWindowTest, LogOutOnlyOnTheDefaultButton) {
  auto& w = openWindow();
  w.accountToolbarItem->trigger();
  w.unlinkButton->click();
  QMessageBox* alert = w.currentAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), QString::fromUtf8(kUnlinkConfirmTitleString));
  EXPECT_EQ(alert->informativeText(), QString::fromUtf8(kUnlinkConfirmBodyString));
  EXPECT_EQ(alert->findChild<QPushButton*>("defaultButton")->text(), QStringLiteral("登出账号"));
  EXPECT_EQ(alert->findChild<QPushButton*>("alternateButton")->text(), QStringLiteral("取消"));
  EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
  pressAlert(false);
  EXPECT_TRUE(log_.calls.empty());
  w.unlinkButton->click();
  pressAlert(true);
  EXPECT_EQ(log_.calls, std::vector<std::string>{"logout"});
  // Other contexts and return codes do nothing.
  w.sheetDidEnd(1, "SomethingElse");
  w.sheetDidEnd(0, kUnlinkSheetContextString);
  w.sheetDidEnd(1, "");
  EXPECT_EQ(log_.calls.size(), 1u);
}

TEST_F(PreferencesWindowTest, MailSwitchInstallsAndRemovesOncePerChange) {
  auto& w = openWindow();
  w.advanceToolbarItem->trigger();
  fs::path bundle = fs::path(mailInstall_->targetMailBundlesDir()) / "VXMailPlugin.mailbundle";
  ASSERT_FALSE(w.mailIntegrationCheckBox->isChecked());
  w.mailIntegrationCheckBox->click();
  EXPECT_TRUE(fs::exists(bundle / "Contents/Linux/libVXMailPlugin.so"));
  EXPECT_TRUE(mailInstall_->mailIntegration());
  EXPECT_EQ(defaults_->boolForKey(kMAIL_INTEGRATION_KEY), true);
  // Box and installer agree: clicking the handler again installs nothing.
  std::ofstream(bundle / "marker") << "x";
  w.mailIntegrationClicked();
  EXPECT_TRUE(fs::exists(bundle / "marker"));
  w.mailIntegrationCheckBox->click();
  EXPECT_FALSE(fs::exists(bundle));
  EXPECT_FALSE(mailInstall_->mailIntegration());

  // A failed install shows the box off again.
  fs::remove(mailInstall_->config().archivePath);
  w.mailIntegrationCheckBox->click();
  EXPECT_FALSE(w.mailIntegrationCheckBox->isChecked());
  EXPECT_FALSE(mailInstall_->mailIntegration());
  EXPECT_FALSE(fs::exists(bundle));
}

TEST_F(PreferencesWindowTest, RecordedHotKeyIsStoredAndRegistered) {
  auto& w = openWindow();
  w.advanceToolbarItem->trigger();
  w.shortcutRecorder->click();
  ASSERT_TRUE(w.shortcutRecorder->isRecording());
  QTest::keyClick(w.shortcutRecorder, Qt::Key_Shift, Qt::ShiftModifier);  // a modifier alone
  EXPECT_TRUE(w.shortcutRecorder->isRecording());
  QTest::keyClick(w.shortcutRecorder, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(w.shortcutRecorder->isRecording());
  EXPECT_EQ(w.shortcutRecorder->text(), QStringLiteral("Ctrl+Shift+K"));
  auto stored = defaults_->objectForKey(kCastrelShortCutsKey);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, (nlohmann::json{{"keyCode", 0x28}, {"modifiers", 0x120000}}));
  ASSERT_EQ(registry_.registered.size(), 1u);
  EXPECT_EQ(registry_.registered[0].name, "Castrel");
  EXPECT_EQ(registry_.registered[0].keyCode, 0x28);
  registry_.registered[0].action();
  EXPECT_EQ(log_.castrelOpened, 1) << "the hot key opens the casting entry";

  // Escape ends recording without a change.
  w.shortcutRecorder->click();
  QTest::keyClick(w.shortcutRecorder, Qt::Key_Escape);
  EXPECT_EQ(w.shortcutRecorder->keyCode(), 0x28);
  EXPECT_EQ(registry_.registered.size(), 1u);
}

// Without a window manager there is no title bar to close a window with:
// Escape and Ctrl+W close the window and end a sheet as its Cancel does,
// while the hot-key recorder keeps the keys it records.
TEST_F(PreferencesWindowTest, EscapeAndCtrlWCloseTheWindowAndItsSheets) {
  auto& w = openWindow();
  // The window that takes the keys: a sheet's window counts as active
  // while its parent is, so wait for the application's own answer.
  const auto front = [](QWidget* window) {
    window->show();
    window->activateWindow();
    return QTest::qWaitFor([window] { return QApplication::activeWindow() == window; });
  };
  const std::pair<Qt::Key, Qt::KeyboardModifiers> closeKeys[] = {{Qt::Key_Escape, Qt::NoModifier},
                                                                 {Qt::Key_W, Qt::ControlModifier}};
  for (const auto& [key, modifiers] : closeKeys) {
    ASSERT_TRUE(front(&w));
    QTest::keyClick(&w, key, modifiers);
    EXPECT_FALSE(w.isVisible()) << key;

    ASSERT_TRUE(front(&w));
    w.advanceToolbarItem->trigger();
    w.limitBandwidthButton->click();
    LimitSpeedWindowController* sheet = w.limitSpeedWC();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(front(sheet));
    QTest::keyClick(sheet, key, modifiers);
    EXPECT_FALSE(sheet->isVisible()) << key;
    EXPECT_EQ(sheet->result(), 0) << key;
    EXPECT_TRUE(w.isVisible()) << "the sheet alone ends";
  }

  ASSERT_TRUE(front(&w));
  w.shortcutRecorder->click();
  ASSERT_TRUE(w.shortcutRecorder->isRecording());
  QTest::keyClick(w.shortcutRecorder, Qt::Key_W, Qt::ControlModifier);
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.shortcutRecorder->text(), QStringLiteral("Ctrl+W"));
  w.shortcutRecorder->click();
  QTest::keyClick(w.shortcutRecorder, Qt::Key_Escape);
  EXPECT_TRUE(w.isVisible()) << "Escape ends the recording first";
  EXPECT_FALSE(w.shortcutRecorder->isRecording());
  QTest::keyClick(w.shortcutRecorder, Qt::Key_Escape);
  EXPECT_FALSE(w.isVisible());
}

// The keyboard comes back to the preferences when a sheet or alert on them
// ends with Escape: the next Escape, pressed where the keyboard now is,
// closes the preferences.
TEST_F(PreferencesWindowTest, AfterASheetEndsWithEscapeTheNextEscapeClosesThePreferences) {
  struct Sheet {
    const char* name;
    std::function<QWidget*(MainSettingWindowController&)> open;
  };
  const Sheet sheets[] = {
      {"bandwidth",
       [](MainSettingWindowController& w) -> QWidget* {
         w.advanceToolbarItem->trigger();
         w.limitBandwidthButton->click();
         return w.limitSpeedWC();
       }},
      {"proxy",
       [](MainSettingWindowController& w) -> QWidget* {
         w.advanceToolbarItem->trigger();
         w.useProxyButton->click();
         return w.proxyWC();
       }},
      {"log-out question",
       [](MainSettingWindowController& w) -> QWidget* {
         w.accountToolbarItem->trigger();
         w.unlinkButton->click();
         return w.currentAlert();
       }},
  };
  for (const Sheet& s : sheets) {
    SCOPED_TRACE(s.name);
    auto& w = openWindow();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // The alert deletes itself once it has ended.
    QPointer<QWidget> sheet = s.open(w);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == sheet; }));

    ASSERT_TRUE(pressEscapeAsTheUser());
    EXPECT_TRUE(sheet.isNull() || !sheet->isVisible()) << "the sheet ends";
    ASSERT_TRUE(w.isVisible());
    EXPECT_TRUE(keyboardBackOn(&w)) << "the preferences take the keyboard again";
    ASSERT_TRUE(pressEscapeAsTheUser()) << "no window takes the key";
    EXPECT_FALSE(w.isVisible()) << "the second Escape closes the preferences";
  }
}

TEST_F(PreferencesWindowTest, RefusedHotKeyKeepsTheOneInUseAndSaysSo) {
  auto& w = openWindow();
  w.advanceToolbarItem->trigger();
  registry_.taken = {0x28};  // K is held by another program
  w.shortcutRecorder->click();
  QTest::keyClick(w.shortcutRecorder, Qt::Key_K, Qt::ControlModifier);
  // Nothing stored; Ctrl+F6 is still registered and shown.
  EXPECT_FALSE(defaults_->objectForKey(kCastrelShortCutsKey));
  ASSERT_EQ(registry_.registered.size(), 1u);
  EXPECT_EQ(registry_.registered[0].keyCode, 97);
  EXPECT_EQ(registry_.registered[0].modifiers, 0x100000);
  registry_.registered[0].action();
  EXPECT_EQ(log_.castrelOpened, 1);
  EXPECT_EQ(w.shortcutRecorder->text(), QStringLiteral("Ctrl+F6"));
  ASSERT_NE(w.currentAlert(), nullptr);
  EXPECT_EQ(w.currentAlert()->text(), QStringLiteral("无法使用该快捷键"));
  EXPECT_TRUE(w.currentAlert()->informativeText().contains(QStringLiteral("Ctrl+F6")));
}

}  // namespace
}  // namespace vx::testing
