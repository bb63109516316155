// The hub of the application: decides at every start how the user gets
// signed in (wizard, password confirmation, or a silent token refresh),
// starts the signed-in state, turns the sync engine's calls into status-item
// states, notifications and restarts, survives network loss, and answers the
// mail plug-in's question about the signed-in user.
//
// One instance per process, built by AppDelegate over the parts it owns
// (store, service client, logger, windows, engine); tests build their own
// over recording parts. Every part must outlive the hub.
//
// Threading: the hub lives on the main thread (the thread of `mainQueue`).
// The SyncHub entry points may be called from any thread: the state changes
// hop to the main queue; refreshAccessToken() runs on the caller's thread.
// Blocking service calls run on `background` and hand their results back to
// the main queue.
//
// Restarts: restartApp() starts the relaunch helper (the reason as the
// argument, after 3 s; kKeyringRefusedArgument after it when the user
// dismissed the keyring's question in this run) and ends the event loop.
// From then on the hub does nothing more: every later entry point returns
// at once. A log-out restarts only once the keyring has removed the
// sign-in: that removal may wait for the keyring's unlock question, and
// quit() meanwhile ends the program instead (the next start removes it).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AppLifecycle.h"
#include "app/CommandLineUsage.h"
#include "app/EngineControl.h"
#include "app/LoginUi.h"
#include "app/NetworkProbe.h"
#include "app/PendingJobs.h"
#include "app/StatusItemControl.h"
#include "app/UserAlerts.h"
#include "foundation/base/QVLogger.h"
#include "foundation/dispatch/Clock.h"
#include "foundation/dispatch/DispatchQueue.h"
#include "foundation/dispatch/MainQueue.h"
#include "foundation/records/GlobalSettingInfo.h"
#include "foundation/records/MailPluginData.h"
#include "foundation/records/UserInfo.h"
#include "foundation/records/UserLoginInfo.h"
#include "foundation/records/UserSettingInfo.h"
#include "foundation/store/DBAccessor.h"
#include "platform/qt/DesktopNotifier.h"
#include "sdk/MovariAPIClient.h"
#include "sync/tasks/SyncHub.h"

namespace vx {

class RootDirMissWindowController;

// Restart reasons: the only argument of the relaunched process.
enum RestartReason : int32_t {
  kRestartLogout = 0,
  kRestartConfirmUser = -73,
  kRestartDBRecovery = -201,
  kRestartDBDeleted = -202,
  kRestartNewLogin = 20009,
};

// How long after a root-folder move the file manager is told.
inline constexpr std::chrono::milliseconds kFileManagerRefreshDelay{2000};

inline constexpr const char* kMovariStartLog = "****** Brisova已启动 ******";
inline constexpr const char* kWaitingForLoginTooltip = "等待登录中...";
inline constexpr const char* kLoginingTooltip = "正在登录中...";
inline constexpr const char* kRefreshAccessTokenFailLog = "刷新accessToken失败（返回码:%d）";
inline constexpr const char* kLoginSuccessLog = "用户：%@登录成功";
inline constexpr const char* kQVConnectedMovariTitleString = "已连上Brisova";
inline constexpr const char* kQVConnectedMovariBodyString =
    "本电脑已连上Brisova，Movari目录下的目录和文件将自动与云端保持同步!";
inline constexpr const char* kRestartAppLog = "即将重启App（reason:%d)";
inline constexpr const char* kLogoutLog = "用户：%@注销";
inline constexpr const char* kMovariExitLog = "****** Brisova即将退出 ******";
inline constexpr const char* kCloseDBFailed = "数据库关闭异常";
inline constexpr const char* kMovariAppExit = "****** Brisova进程终止 ******";
inline constexpr const char* kNetworkUnavailable = "连接中...";
inline constexpr const char* kQVNetworkRestore = "网络恢复，Movari即将恢复工作";
inline constexpr const char* kQVNetworkRestoreButAccessTokenExpired =
    "网络恢复，但是AccessToken已过期，走后台登陆流程";

// The parts the hub drives. References: each must outlive the hub.
struct UISchedulerParts {
  DBAccessor& db;
  MovariAPIClient& client;
  QVLogger& logger;
  Clock& clock;
  MainQueue& mainQueue;
  DispatchQueue& background;  // blocking calls, the probe chain's delays
  StatusItemControl& statusItem;
  LoginUi& loginUi;
  platform::DesktopNotifier& notifier;
  UserAlerts& alerts;
  AppLifecycle& lifecycle;
  EngineControl& engine;
  NetworkProbe& probe;
};

// Desktop services the hub calls; each may be left empty (nothing happens).
struct UISchedulerHooks {
  std::function<std::string()> hostName;                       // the computer name
  std::function<void(const std::string& folder)> addBookmark;  // file-manager sidebar
  std::function<void(const std::string& folder)> removeBookmark;
  std::function<void()> removeNetworkVolumes;
  std::function<void(const std::string& url)> openURL;  // http/https only
  std::function<void()> setupFolderIcons;
  std::function<void()> checkNetworkDrives;  // after each sign-in
  std::function<void(bool force)> remountNetworkDrives;
  std::function<void()> registerCastingHotKey;
  std::function<void()> checkForNewCrashes;
  // At each completed sign-in, once the store knows the user and before the
  // engine starts (the user's proxy, the file-manager object's root).
  std::function<void(const std::string& rootDir)> signedIn;
  // After a root-folder move (kFileManagerRefreshDelay later): the
  // file-manager object's new root.
  std::function<void(const std::string& rootDir)> fileManagerRootChanged;
  // Shows a desktop notification; `context` is what a click opens ("" for
  // nothing). Default: the notifier, gated by "isDesktopNotify".
  std::function<void(const std::string& title, const std::string& subTitle,
                     const std::string& informativeText, const std::string& context)>
      showDesktopNotify;
  // Shows the outcome of an action the user started (the end of the
  // sign-in wizard): logged, and shown even without a notification service.
  // Default: showDesktopNotify.
  std::function<void(const std::string& title, const std::string& informativeText,
                     const std::string& context)>
      showActionOutcome;
  // Shows the root-folder-missing panel; `ended` gets its return code
  // (0 quit, 1 log in again). Default: RootDirMissWindowController.
  std::function<void(const std::string& rootDir, std::function<void(int32_t)> ended)>
      showRootDirMiss;
  // The keyring the store keeps the sign-in in (see app/KeyringWiring.h).
  // keyringRefused: the user dismissed its question in this run.
  // refuseKeyringQuestions: this run asks it nothing more (reads and
  // writes that need no question still go through).
  // afterKeyringWrites: runs `done`, on any thread, once the keyring
  // writes and removals asked for so far have ended, after the user's
  // answer where they needed one. Empty: `done` at once.
  // keyringAsking: a question of the keyring is up right now.
  std::function<bool()> keyringRefused;
  std::function<bool()> keyringAsking;
  std::function<void()> refuseKeyringQuestions;
  std::function<void(std::function<void()> done)> afterKeyringWrites;
  // waitForKeyring: when the store at `dbPath` last kept the signed-in
  // account's tokens in the keyring, the keyring calls made after this one
  // first wait up to `limit` for a keyring to appear on the bus (none when
  // one is there); returns whether that wait was queued. Never waits.
  std::function<bool(const std::string& dbPath, std::chrono::milliseconds limit)> waitForKeyring;
};

struct UISchedulerOptions {
  std::vector<std::string> arguments;  // the process's arguments, argv[0] first
  std::string homeDir;                 // holds ".movari"
  std::string appVersion = "0.1.0";
  double relaunchDelaySeconds = 3.0;
  std::chrono::milliseconds networkRetryInterval{5000};
  std::chrono::milliseconds updateCheckDelay{10000};
  // How long the end of the process waits for background jobs (usage
  // marks, log-out clean-up), and for the upload of a database recovery.
  std::chrono::milliseconds exitJobsWait{5000};
  std::chrono::milliseconds recoveryUploadWait{20000};
  // How often a store that could not be written (full disk, read-only,
  // I/O error) is tried again while syncing waits for it.
  std::chrono::milliseconds storeRetryInterval{30000};
  // The start first reads the store's secrets from the keyring off the main
  // thread (DBAccessor::loadSecrets) and decides once they are in memory:
  // a locked keyring asks the user to unlock it, and the windows must go
  // on drawing meanwhile. Later reads of the secrets never wait for the
  // keyring. The application sets it; tests of the hub alone need not.
  bool loadSecretsFirst = false;
  // How long a start (with loadSecretsFirst) or a log-out waits for a
  // Secret Service to appear on the bus when the signed-in account's
  // tokens were kept in one and none is there (see
  // UISchedulerHooks::waitForKeyring); then it goes on as without one.
  std::chrono::milliseconds keyringAppearWait{60000};
};

inline constexpr const char* kStoreUnavailableTooltip =
    "本地数据库暂时无法写入（磁盘已满、只读或读写错误），同步已暂停，稍后自动重试";
inline constexpr const char* kStoreDamagedTooltip =
    "本地数据库已损坏，同步已停止，请重新启动Brisova";

class UIScheduler : public SyncHub {
 public:
  UIScheduler(UISchedulerParts parts, UISchedulerHooks hooks, UISchedulerOptions options);
  ~UIScheduler() override;
  UIScheduler(const UIScheduler&) = delete;
  UIScheduler& operator=(const UIScheduler&) = delete;

  // ---- Start-up and sign-in (main thread) ----
  // Keeps `callback` (run once, at the end of the first loginSuccess that
  // completes) and runs start().
  void startWithCallback(std::function<void()> callback);
  void start();
  // Opens the store; false when it asked for a restart instead.
  bool initDB();
  // Damage (a corrupt file): one copy for support per damaged file, then a
  // restart, unless this process was itself started for that restart.
  void recoverLocalDB();
  // The store could not be opened or written (SQLite's code): syncing
  // waits with a warning and the store is tried again every
  // storeRetryInterval; nothing is deleted, sent or restarted.
  void storeUnavailable(int code);
  bool isWaitingForStore() const { return storeWaiting_; }
  void performLogin();
  void performBackgroundLogin();
  // Starts the signed-in state; false when it did not (a restart for a new
  // computer name, or the sync folder missing: its panel shows instead).
  bool loginSuccess();
  // The wizard's end: stores the account and starts the signed-in state. A
  // folder chosen anew is made (with parents) and marked as the sync
  // folder; a kept folder (usePreviousSetting) is never made, marked anew
  // or written into here: its mark decides at the start.
  void loginFinished(const UserLoginInfo& info);

  // ---- Restart, confirmation, exit ----
  void restartApp(int32_t reason) override;
  bool isLaunchedForConfirmation() const;
  bool isLaunchedForDBError() const;
  bool isLaunchedAfterKeyringRefusal() const;
  void confirmUserIdentify();
  void logout();
  void quit();
  // Clean-up at the end of the process (the event loop has ended).
  void close();
  void checkForUpdates() override;
  // Brings the open sign-in window to the front.
  void login();
  void clearAll();

  // ---- Network ----
  void networkNotAvailable() override;
  void periodicallyRetryNetwork();
  [[nodiscard]] int32_t refreshAccessToken() override;
  void setHttps(bool https);

  // ---- Mail plug-in hand-off ----
  // Fills `data` from the store: userID 0 when nobody is signed in.
  void getMailPluginData(MailPluginData& data);

  // ---- Root folder missing ----
  void rootDirMiss() override;
  void sheetDidEnd(int32_t returnCode);

  // ---- The rest of the engine's calls ----
  void startSyncing() override;
  void finishSyncing() override;
  void partialSyncing() override;
  void showDesktopNotify(const std::string& title, const std::string& subTitle,
                         const std::string& informativeText, const std::string& context) override;
  void refreshFinderPlugin() override;
  void setupForSambaRemountIfNecessary(bool force) override;

  // ---- State, for the windows and tests ----
  bool tokenHasBeenRefreshed() const { return tokenHasBeenRefreshed_; }
  bool isTerminating() const { return terminating_.load(); }
  const GlobalSettingInfo& globalSettingInfo() const { return globalSettingInfo_; }
  const UserSettingInfo& settingInfo() const { return settingInfo_; }
  const UserInfo& userInfo() const { return userInfo_; }
  bool isProbing() const { return probing_.load(); }
  // The last process-wide desktop-notification setting read ("isDesktopNotify").
  bool isDesktopNotifyEnabled();

 private:
  template <typename F>
  void onMain(F&& f);
  template <typename F>
  void inBackground(F&& f);
  std::string hostName() const;
  // The start once the secrets are in memory.
  void startWithSecrets();
  void sendUsageMark(int32_t mark);
  // Starts the relaunch helper and ends the event loop (main thread).
  void relaunch(int32_t reason);
  void backgroundLoginEnded(int32_t rc);
  void scheduleStoreCheck();
  void checkStoreAgain();
  // True when no copy of the damaged file at the store's path was sent
  // yet; remembers that one is being sent now.
  bool claimRecoveryCopy();
  void showDesktopNotifyNow(const std::string& title, const std::string& subTitle,
                            const std::string& informativeText, const std::string& context);

  UISchedulerParts parts_;
  UISchedulerHooks hooks_;
  UISchedulerOptions options_;

  GlobalSettingInfo globalSettingInfo_;
  UserSettingInfo settingInfo_;
  UserInfo userInfo_;
  bool tokenHasBeenRefreshed_ = false;
  std::function<void()> startCallback_;
  std::atomic<bool> terminating_{false};
  std::atomic<bool> probing_{false};
  std::atomic<bool> recovering_{false};
  bool storeWaiting_ = false;  // main thread
  bool storeOpened_ = false;   // main thread
  bool closed_ = false;
  bool secretsLoaded_ = false;   // main thread
  bool secretsLoading_ = false;  // main thread
  bool rootDirMissOpen_ = false;
  // A log-out waits for the keyring before its restart (main thread).
  bool logoutWaits_ = false;
  std::shared_ptr<PendingJobs> pending_ = std::make_shared<PendingJobs>();
  std::chrono::milliseconds exitWait_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace vx
