// The preferences window: three panes (General, Account, Advance) under a
// toolbar. It holds no settings of its own; every change goes straight to
// where the setting lives: the global settings of the store
// ("isDesktopNotify", "isAutoRun", "isLanSync"), the user's settings row
// (through the bandwidth and proxy sheets), the preferences file (Mail
// integration, casting hot key), the hub and the engine (SettingsActions).
//
// Created once by the hub and kept; the controls are filled once, when the
// window is made, and afterwards show what the user last set. The user's
// row is read again from the store before each bandwidth or proxy sheet.
//
// Sheets and alerts are window-modal dialogs; each ends with 1 for its
// default button and 0 for the other. Alerts opened with a context text end
// in sheetDidEnd(), which dispatches on the text.
//
// Sync folder: the pop-up's first item names the folder that holds the sync
// folder; its "其他…" item asks for a new place (the chooser is
// replaceable for tests). The pop-up is disabled while a move runs, so a
// second move cannot start before the first has ended.
//
// Threading: main thread; the engine's move completion may arrive on any
// thread and is handed to the main thread (dropped if the window is gone).
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/ViewControllers/SelectSync/SelectSyncWindowController.h"
#include "app/ViewControllers/Settings/LimitSpeedWindowController.h"
#include "app/ViewControllers/Settings/LoginItemSwitch.h"
#include "app/ViewControllers/Settings/ProxyWindowController.h"
#include "app/ViewControllers/Settings/SettingsActions.h"
#include "foundation/records/GlobalSettingInfo.h"
#include "foundation/records/QVDirInfo.h"
#include "foundation/records/UserInfo.h"
#include "foundation/records/UserSettingInfo.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QToolBar;

namespace vx {

class DBAccessor;
class MailPluginInstall;
class QVShortCutManager;
class ShortcutRecorder;

// Opens a selective-sync sheet on `parent` for the user with the excluded
// folders in sheet form (a replacement for the real sheet, for tests); `done` runs once, with true
// and the new list when the user pressed Update, with false when cancelled. The folder caches are
// the window's and may be filled by the sheet.
using SelectSyncSheetOpener = std::function<void(
    QWidget* parent, int64_t userID, std::vector<std::string> excludeDirs, bool isCached,
    std::vector<QVDirInfo>& myFolders, std::map<std::string, std::vector<QVDirInfo>>& groupFolders,
    std::function<void(bool updated, std::vector<std::string> excludeDirs)> done)>;

struct MainSettingDependencies {
  DBAccessor* store = nullptr;
  MailPluginInstall* mailInstall = nullptr;
  QVShortCutManager* shortCutManager = nullptr;
  LoginItemSwitch loginItems;
  // Asks for the folder to move the sync folder into, starting in
  // `startDir`; nullopt when the user cancels. Default: a folder dialog.
  std::function<std::optional<std::string>(const std::string& startDir)> chooseFolder;
  // Puts the folder first in the file manager's sidebar / removes it.
  std::function<void(const std::string& folder)> addFavoriteItem;
  std::function<void(const std::string& folder)> removeFavoriteItem;
  // The selective-sync sheet; by default the real sheet, listing through
  // these services (null members: the process's shared client and store).
  SelectSyncSheetOpener openSelectSync;
  SelectSyncServices selectSyncServices;
};

class MainSettingWindowController : public QMainWindow {
 public:
  MainSettingWindowController(GlobalSettingInfo globalSettingInfo, UserSettingInfo userSettingInfo,
                              UserInfo userInfo, SettingsActions actions,
                              MainSettingDependencies deps, QWidget* parent = nullptr);
  ~MainSettingWindowController() override;

  // ---- Panes ----
  void generalSetting();
  void accountSetting();
  void advanceSetting();
  QWidget* curContentView() const { return curContentView_; }

  // ---- Switches ----
  void showDesktopNotify();
  void startOnStartup();
  void enableLanSync();
  void httpsProtection();
  void mailIntegrationClicked();
  void registerHotKey();

  // ---- Sheets and alerts ----
  void unlink();
  void limitBandwidth();
  void useProxy();
  void limitBandSettingDidEnd(int returnCode);
  void proxySettingDidEnd(int returnCode);
  void sheetDidEnd(int returnCode, const std::string& context);

  // ---- Sync folder and selective sync ----
  void moveRootDir();
  void selectSync();
  bool isMovingRootDir() const { return moving_; }

  // The alert or sheet now open (null when none), for the shell and tests.
  QMessageBox* currentAlert() const { return currentAlert_; }
  LimitSpeedWindowController* limitSpeedWC() const { return limitSpeedWC_; }
  ProxyWindowController* proxyWC() const { return proxyWC_; }
  SelectSyncWindowController* selectSyncWC() const { return selectSyncWC_; }
  const UserSettingInfo& userSettingInfo() const { return userSettingInfo_; }
  const std::vector<std::string>& excludeDirs() const { return excludeDirs_; }

  // Controls (named as in the window's design; objectName the same).
  QWidget* myContentView = nullptr;
  QWidget* generalView = nullptr;
  QWidget* accountView = nullptr;
  QWidget* advanceView = nullptr;
  QToolBar* toolbar = nullptr;
  QAction* generalToolbarItem = nullptr;
  QAction* accountToolbarItem = nullptr;
  QAction* advanceToolbarItem = nullptr;
  QCheckBox* showDesktopNotifyButton = nullptr;
  QCheckBox* startOnStartupButton = nullptr;
  QCheckBox* enableLanSyncButton = nullptr;
  QCheckBox* httpsProtectionButton = nullptr;
  QLabel* loginNameTextField = nullptr;
  QLabel* displayNameTextField = nullptr;
  QLabel* computerNameTextField = nullptr;
  QPushButton* unlinkButton = nullptr;
  QPushButton* limitBandwidthButton = nullptr;
  QPushButton* useProxyButton = nullptr;
  QComboBox* moveRootDirButton = nullptr;
  QProgressBar* movingProgressIndicator = nullptr;
  QPushButton* selectSyncButton = nullptr;
  QCheckBox* smbCheckbox = nullptr;
  QCheckBox* mailIntegrationCheckBox = nullptr;
  ShortcutRecorder* shortcutRecorder = nullptr;

 private:
  void buildGeneralPane();
  void buildAccountPane();
  void buildAdvancePane();
  void load();
  void showPane(QWidget* pane, QAction* item);
  void setGlobal(const char* key, bool on);
  // Opens a window-modal alert; `ended` gets 1 (default) or 0 (alternate).
  QMessageBox* openAlert(const QString& message, const QString& informative,
                         const QString& defaultButton, const QString& alternateButton,
                         std::function<void(int)> ended);
  void rootDirMoved(int32_t code, const std::string& destination);
  void selectSyncSheetEnded(bool updated, std::vector<std::string> list);
  void retitleRootDirItem();

  GlobalSettingInfo globalSettingInfo_;
  UserSettingInfo userSettingInfo_;
  UserInfo userInfo_;
  SettingsActions actions_;
  MainSettingDependencies deps_;

  QWidget* curContentView_ = nullptr;
  std::vector<std::string> excludeDirs_;
  std::vector<QVDirInfo> myFoldersCache_;
  std::map<std::string, std::vector<QVDirInfo>> groupFoldersCache_;
  QPointer<LimitSpeedWindowController> limitSpeedWC_;
  QPointer<ProxyWindowController> proxyWC_;
  QPointer<SelectSyncWindowController> selectSyncWC_;
  QPointer<QMessageBox> currentAlert_;
  bool moving_ = false;
};

}  // namespace vx
