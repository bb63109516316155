#include "app/UIScheduler.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/StatusItem/DatabaseUpload.h"
#include "foundation/base/Log.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/base/VersionCompare.h"
#include "foundation/records/SyncSource.h"
#include "foundation/store/LocalFolderNames.h"
#include "sdk/AppVersionInfo.h"
#include "sync/engine/RootMark.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

int64_t leadingInteger(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// The root folder without its last character ("/a/b/" -> "/a/b").
std::string withoutLastCharacter(const std::string& path) {
  return path.empty() ? path : path.substr(0, path.size() - 1);
}

inline constexpr uint64_t kRecoveryUploadLimitBytes = 100ULL * 1000 * 1000;
// The platform number of this client in the service's version call.
inline constexpr int32_t kVersionPlatform = 4;
inline constexpr const char* kNewVersionTitle = "发现新版本";
inline constexpr const char* kNewVersionBody = "Brisova %@ 已发布，点击打开下载页面";

}  // namespace

UIScheduler::UIScheduler(UISchedulerParts parts, UISchedulerHooks hooks, UISchedulerOptions options)
    : parts_(parts),
      hooks_(std::move(hooks)),
      options_(std::move(options)),
      exitWait_(options_.exitJobsWait) {}

UIScheduler::~UIScheduler() = default;

// ---- helpers ---------------------------------------------------------------

template <typename F>
void UIScheduler::onMain(F&& f) {
  std::weak_ptr<int> alive = alive_;
  parts_.mainQueue.async([this, alive, f = std::forward<F>(f)]() mutable {
    if (alive.expired() || terminating_.load()) return;
    f();
  });
}

template <typename F>
void UIScheduler::inBackground(F&& f) {
  auto token = std::make_shared<PendingJobs::Token>(pending_);
  parts_.background.async([token, f = std::forward<F>(f)]() mutable { f(); });
}

std::string UIScheduler::hostName() const { return hooks_.hostName ? hooks_.hostName() : ""; }

void UIScheduler::sendUsageMark(int32_t mark) {
  MovariAPIClient* client = &parts_.client;
  inBackground([client, mark] { (void)client->userBehaviorMarkSync(mark); });
}

// ---- start-up and sign-in ---------------------------------------------------

void UIScheduler::startWithCallback(std::function<void()> callback) {
  startCallback_ = std::move(callback);
  start();
}

void UIScheduler::start() {
  if (terminating_.load()) return;
  VXLogInfo(kMovariStartLog);
  if (options_.loadSecretsFirst && !secretsLoaded_) {
    // The keyring may put a question to the user here (unlock); the answer
    // can take minutes and arrives on the keyring's worker.
    if (secretsLoading_) return;
    // The run before this one restarted after the user said no to that
    // question: it is not put again right away.
    if (isLaunchedAfterKeyringRefusal() && hooks_.refuseKeyringQuestions)
      hooks_.refuseKeyringQuestions();
    secretsLoading_ = true;
    // Until the sign-in is known the item shows that it connects, and its
    // menu offers "退出".
    parts_.statusItem.showConnecting();
    parts_.statusItem.setMenuState(StatusMenuState::NotLoggedIn);
    parts_.logger.setTooltipText(kTooltipMain, kLoginingTooltip);
    // The keyring that keeps the sign-in may not be on the bus yet (a
    // password manager starting with the desktop): it is waited for before
    // the secrets are read. Not by the restart that asks for the password,
    // which needs no token.
    if (!isLaunchedForConfirmation() && hooks_.waitForKeyring &&
        hooks_.waitForKeyring(parts_.db.databasePath(), options_.keyringAppearWait))
      VXLogInfo("the sign-in is kept in the keyring: waiting for it if it is not there yet");
    std::weak_ptr<int> alive = alive_;
    parts_.db.loadSecrets([this, alive] {
      if (alive.expired()) return;
      onMain([this] {
        secretsLoaded_ = true;
        startWithSecrets();
      });
    });
    return;
  }
  startWithSecrets();
}

void UIScheduler::startWithSecrets() {
  if (terminating_.load()) return;
  if (!initDB()) return;

  std::string idText;
  const int32_t rc = parts_.db.getGlobalSetting("curUserID", idText);
  const int64_t userID = rc == kQVNotFound ? 0 : leadingInteger(idText);
  // Tokens of another account (left by a log-out whose removal the keyring
  // did not let finish, or kept for no account by an older version) are
  // never read for this one, and go now. With nobody signed in, all go.
  parts_.db.dropSecretsOfOtherAccounts(userID);
  if (userID == 0) {
    parts_.statusItem.setMenuState(StatusMenuState::NotLoggedIn);
    performLogin();
    return;
  }
  globalSettingInfo_.curUserID = userID;
  userInfo_.userID = userID;
  settingInfo_.userID = userID;
  parts_.db.getUserSettingInfo(settingInfo_);
  (void)parts_.db.getUserInfo(userInfo_);
  parts_.db.initWithUserID(userID, settingInfo_.rootDir);
  if (isLaunchedForConfirmation()) {
    parts_.statusItem.setMenuState(StatusMenuState::NotLoggedIn);
    confirmUserIdentify();
  } else {
    parts_.statusItem.setMenuState(StatusMenuState::LoggedIn);
    performBackgroundLogin();
  }
}

bool UIScheduler::initDB() {
  std::weak_ptr<int> alive = alive_;
  // A full disk, a read-only file or an I/O error: syncing waits and the
  // store is tried again; the file is sound and stays.
  parts_.db.setStorageFailureBlock([this, alive](int code) {
    if (alive.expired()) return;
    onMain([this, code] { storeUnavailable(code); });
  });
  // The store calls this on its own queue whenever a statement fails on a
  // damaged file; the recovery runs on the main thread.
  const int32_t rc = parts_.db.initDB([this, alive] {
    if (alive.expired()) return;
    onMain([this] { recoverLocalDB(); });
  });
  if (rc == kQVSuccess) {
    storeOpened_ = true;
    return true;
  }
  // A file that could not be opened or read for want of space, rights or
  // a working disk was never seen damaged: it is neither sent nor deleted.
  if (SqlConnection::isStorageFailure(parts_.db.lastFailureCode())) {
    parts_.db.closeDB();
    storeUnavailable(parts_.db.lastFailureCode());
    return false;
  }
  if (isLaunchedForDBError()) {
    VXLogError(kDBFatalError);
    parts_.db.closeDB();
    std::error_code ec;
    const std::string path = parts_.db.databasePath();
    // The journal and WAL go with the file: applied to a new database they
    // would damage it again.
    // The record of the copy sent goes too: a new file is another file.
    for (const char* suffix : {"", "-journal", "-wal", "-shm", ".recovery-sent"}) {
      fs::remove(path + suffix, ec);
    }
    restartApp(kRestartDBDeleted);
    return false;
  }
  recoverLocalDB();
  return false;
}

void UIScheduler::recoverLocalDB() {
  if (terminating_.load() || recovering_.exchange(true)) return;
  VXLogError(kDBRecovering);
  if (isLaunchedForDBError()) {
    // This process is the restart for this very cause: restarting again
    // would loop. Syncing stops and says so; the file stays for the next
    // start the user makes.
    VXLogError("the store is damaged again after its recovery restart; syncing stops");
    parts_.logger.setTooltipText(kTooltipError, kStoreDamagedTooltip);
    parts_.engine.pauseSyncing();
    return;
  }
  if (!claimRecoveryCopy()) {
    VXLogInfo("a copy of this damaged store was already sent");
    restartApp(kRestartDBRecovery);
    return;
  }
  // Secrets the copy must not carry, as far as this process knows them.
  std::vector<std::string> secrets = {globalSettingInfo_.accessToken,
                                      globalSettingInfo_.refreshToken, settingInfo_.proxyPassword};
  if (auto at = parts_.client.accessToken()) secrets.push_back(*at);
  if (auto rt = parts_.client.refreshToken()) secrets.push_back(*rt);
  MovariAPIClient* client = &parts_.client;
  const std::string path = parts_.db.databasePath();
  inBackground([client, path, secrets] {
    (void)uploadScrubbedDatabase(*client, path, kRecoveryUploadLimitBytes, secrets);
  });
  // The upload is waited for (a bounded time) when the process ends.
  exitWait_ = std::max(exitWait_, options_.recoveryUploadWait);
  restartApp(kRestartDBRecovery);
}

void UIScheduler::performLogin() {
  if (terminating_.load()) return;
  parts_.logger.clearAll();
  parts_.logger.setTooltipText(kTooltipMain, kWaitingForLoginTooltip);
  if (!parts_.loginUi.isWizardOpen()) {
    std::vector<std::string> names;
    parts_.db.getAllUserName(names);
    std::vector<CandidateUser> candidates;
    for (auto& name : names) candidates.push_back(CandidateUser{"", std::move(name)});
    std::weak_ptr<int> alive = alive_;
    parts_.loginUi.showWizard(std::move(candidates), [this, alive](const UserLoginInfo& info) {
      if (!alive.expired()) loginFinished(info);
    });
  }
  parts_.loginUi.raiseWizard();
}

void UIScheduler::performBackgroundLogin() {
  if (terminating_.load()) return;
  parts_.logger.clearAll();
  parts_.logger.setTooltipText(kTooltipMain, kLoginingTooltip);
  std::string accessToken, refreshToken;
  (void)parts_.db.getGlobalSetting("accessToken", accessToken);
  (void)parts_.db.getGlobalSetting("refreshToken", refreshToken);
  globalSettingInfo_.accessToken = accessToken;
  globalSettingInfo_.refreshToken = refreshToken;
  if (accessToken.empty() || refreshToken.empty()) {
    restartApp(kRestartConfirmUser);
    return;
  }
  const int64_t userID = globalSettingInfo_.curUserID;
  MovariAPIClient* client = &parts_.client;
  std::weak_ptr<int> alive = alive_;
  inBackground([this, alive, client, userID, accessToken, refreshToken] {
    const int32_t rc = client->refreshWithUserID(userID, accessToken, refreshToken);
    if (alive.expired()) return;
    onMain([this, rc] { backgroundLoginEnded(rc); });
  });
}

void UIScheduler::backgroundLoginEnded(int32_t rc) {
  if (rc == kQVSuccess) {
    tokenHasBeenRefreshed_ = true;
    globalSettingInfo_.accessToken = parts_.client.accessToken().value_or("");
    globalSettingInfo_.refreshToken = parts_.client.refreshToken().value_or("");
    parts_.db.refreshAccessToken(globalSettingInfo_.accessToken, globalSettingInfo_.refreshToken);
    parts_.logger.clearAll();
    parts_.db.getUserSettingInfo(settingInfo_);
    if (hooks_.checkForNewCrashes) hooks_.checkForNewCrashes();
    loginSuccess();
  } else if (rc == kQVNetworkFailure || rc == kQVServerUnavailable) {
    parts_.logger.clearAll();
    parts_.db.getUserSettingInfo(settingInfo_);
    loginSuccess();
  } else {
    VXLogInfo(kRefreshAccessTokenFailLog, rc);
    restartApp(kRestartConfirmUser);
  }
}

void UIScheduler::loginFinished(const UserLoginInfo& info) {
  if (terminating_.load()) return;
  settingInfo_.userID = info.userID;
  settingInfo_.name = info.name;
  userInfo_.userID = info.userID;
  userInfo_.name = info.displayName;
  userInfo_.gmtLastLogin = parts_.clock.nowMillis();
  globalSettingInfo_.curUserID = info.userID;
  globalSettingInfo_.accessToken = info.accessToken;
  globalSettingInfo_.refreshToken = info.refreshToken;
  const std::string computerName = hostName();
  SyncSource self;
  self.userID = info.userID;

  std::vector<std::string> excludeDirs;
  if (info.usePreviousSetting) {
    parts_.db.getUserSettingInfo(settingInfo_);
  } else {
    settingInfo_.rootDir = info.rootDir;
    const std::string base = withoutLastCharacter(settingInfo_.rootDir);
    for (const auto& dir : info.excludeDirs) excludeDirs.push_back(base + dir);
  }
  parts_.db.initUserInfo(info.userID, info.accessToken, info.refreshToken, computerName, userInfo_,
                         self, info.usePreviousSetting, settingInfo_, excludeDirs);
  parts_.db.initWithUserID(info.userID, settingInfo_.rootDir);
  if (parts_.client.refreshWithUserID(info.userID, info.accessToken, info.refreshToken) ==
      kQVSuccess) {
    // The refresh rotated the pair and the service retired the refresh token
    // just stored: keep the new pair, or the background sign-in after a
    // network loss would present a dead token and end the session.
    globalSettingInfo_.accessToken = parts_.client.accessToken().value_or("");
    globalSettingInfo_.refreshToken = parts_.client.refreshToken().value_or("");
    parts_.db.refreshAccessToken(globalSettingInfo_.accessToken, globalSettingInfo_.refreshToken);
  }

  std::error_code ec;
  if (!settingInfo_.rootDir.empty() && !info.usePreviousSetting) {
    fs::create_directories(settingInfo_.rootDir, ec);
    fs::create_directories(settingInfo_.rootDir + kLocalCacheDir + "/", ec);
    // The folder just chosen is this account's sync folder from now on; the
    // engine knows it by this mark (a sign-in starts with an empty index,
    // so nothing can be taken for deleted).
    (void)markChosenRoot(parts_.db, info.userID, settingInfo_.rootDir);
  }
  // A kept folder is neither made again nor marked anew, nor written into
  // here: were its disk not attached, a folder made at its path would take
  // the account's download onto another disk, and a new mark would disown
  // the real folder once it is back. Its own mark decides at the start
  // below (the missing-folder panel when it is not there); the engine makes
  // its cache folder inside the folder it took.
  parts_.loginUi.closeWizard();
  if (!settingInfo_.rootDir.empty() && hooks_.addBookmark) hooks_.addBookmark(settingInfo_.rootDir);
  // "Connected" only once syncing starts: a sync folder that fails the
  // check shows the missing-folder panel instead.
  if (!loginSuccess()) return;
  if (hooks_.showActionOutcome) {
    hooks_.showActionOutcome(kQVConnectedMovariTitleString, kQVConnectedMovariBodyString,
                             parts_.client.config().webURL);
  } else {
    showDesktopNotifyNow(kQVConnectedMovariTitleString, "", kQVConnectedMovariBodyString,
                         parts_.client.config().webURL);
  }
}

bool UIScheduler::loginSuccess() {
  if (terminating_.load()) return false;
  std::string storedName;
  (void)parts_.db.getGlobalSetting("computerName", storedName);
  if (hostName() != storedName) {
    restartApp(kRestartConfirmUser);
    return false;
  }
  // The sync folder is known by its mark: an empty folder, an empty mount
  // point or a link at its path is a missing folder too.
  std::string rootMarkID;
  parts_.db.initWithUserID(settingInfo_.userID, settingInfo_.rootDir);
  if (settingInfo_.rootDir.empty() ||
      !verifyRootAtStart(parts_.db, settingInfo_.userID, settingInfo_.rootDir, rootMarkID)) {
    rootDirMiss();
    return false;
  }
  if (hooks_.signedIn) hooks_.signedIn(settingInfo_.rootDir);
  if (hooks_.setupFolderIcons) hooks_.setupFolderIcons();
  if (hooks_.checkNetworkDrives) hooks_.checkNetworkDrives();
  VXLogInfo(kLoginSuccessLog, userInfo_.name);
  std::weak_ptr<int> alive = alive_;
  parts_.mainQueue.after(options_.updateCheckDelay, [this, alive] {
    if (!alive.expired()) checkForUpdates();
  });
  parts_.statusItem.setMenuState(StatusMenuState::LoggedIn);
  sendUsageMark(100);
  parts_.engine.startupModules();
  if (hooks_.registerCastingHotKey) hooks_.registerCastingHotKey();
  // The share a link asked for is started once, not again at each later
  // sign-in (a network recovery signs in again in the background).
  if (auto callback = std::exchange(startCallback_, nullptr)) callback();
  return true;
}

// ---- restart, confirmation, exit ---------------------------------------------

void UIScheduler::restartApp(int32_t reason) {
  if (!parts_.mainQueue.isCurrent()) {
    // The engine asks from its own queue; the restart runs on the main thread.
    std::weak_ptr<int> alive = alive_;
    parts_.mainQueue.async([this, alive, reason] {
      if (!alive.expired()) restartApp(reason);
    });
    return;
  }
  if (terminating_.exchange(true)) return;
  relaunch(reason);
}

void UIScheduler::relaunch(int32_t reason) {
  VXLogInfo(kRestartAppLog, reason);
  std::vector<std::string> arguments{std::to_string(reason)};
  if (hooks_.keyringRefused && hooks_.keyringRefused())
    arguments.push_back(kKeyringRefusedArgument);
  if (!parts_.lifecycle.relaunch(arguments, options_.relaunchDelaySeconds)) {
    VXLogError("重启进程无法启动（reason:%d)", reason);
  }
  parts_.lifecycle.terminate();
}

bool UIScheduler::isLaunchedAfterKeyringRefusal() const {
  for (size_t i = 1; i < options_.arguments.size(); ++i) {
    if (options_.arguments[i] == kKeyringRefusedArgument) return true;
  }
  return false;
}

bool UIScheduler::isLaunchedForConfirmation() const {
  for (const auto& arg : options_.arguments) {
    if (leadingInteger(arg) == kRestartConfirmUser) return true;
  }
  return false;
}

bool UIScheduler::isLaunchedForDBError() const {
  for (const auto& arg : options_.arguments) {
    if (leadingInteger(arg) == kRestartDBRecovery) return true;
  }
  return false;
}

void UIScheduler::confirmUserIdentify() {
  if (terminating_.load()) return;
  std::weak_ptr<int> alive = alive_;
  LoginUi::ConfirmActions actions;
  actions.confirmed = [this, alive](int32_t) {
    if (alive.expired() || terminating_.load()) return;
    parts_.loginUi.closeConfirm();
    parts_.db.setGlobalSetting("accessToken", parts_.client.accessToken().value_or(""));
    parts_.db.setGlobalSetting("refreshToken", parts_.client.refreshToken().value_or(""));
    parts_.db.setGlobalSetting("computerName", hostName());
    loginSuccess();
  };
  actions.logout = [this, alive] {
    if (!alive.expired()) logout();
  };
  actions.quit = [this, alive] {
    if (!alive.expired()) quit();
  };
  parts_.loginUi.showConfirmUser(settingInfo_.name, std::move(actions));
  parts_.loginUi.raiseConfirm();
}

void UIScheduler::logout() {
  if (terminating_.load()) return;
  MovariAPIClient* client = &parts_.client;
  const std::string root =
      parts_.engine.rootPath().empty() ? settingInfo_.rootDir : parts_.engine.rootPath();
  auto removeVolumes = hooks_.removeNetworkVolumes;
  auto removeBookmark = hooks_.removeBookmark;
  inBackground([client, root, removeVolumes, removeBookmark] {
    (void)client->userBehaviorMarkSync(101);
    if (removeVolumes) removeVolumes();
    if (removeBookmark && !root.empty()) removeBookmark(root);
  });
  VXLogInfo(kLogoutLog, userInfo_.name);
  // Nothing else runs from here on; the restart waits for the keyring.
  terminating_.store(true);
  // Looked at before the log-out queues its removal, which may ask itself.
  const bool earlierQuestionUp = hooks_.keyringAsking && hooks_.keyringAsking();
  // A keyring that keeps the sign-in but is not on the bus now (a password
  // manager that quit, or is only starting) is waited for before the
  // removal below, as at the start.
  if (hooks_.afterKeyringWrites && hooks_.waitForKeyring && !earlierQuestionUp)
    (void)hooks_.waitForKeyring(parts_.db.databasePath(), options_.keyringAppearWait);
  parts_.db.logout();
  if (!hooks_.afterKeyringWrites) {
    relaunch(kRestartLogout);
    return;
  }
  // A question already up belongs to an earlier write (the sign-in's tokens,
  // say) that nobody has answered yet: what it would write never reached the
  // keyring, and the removal queued behind it would wait for the same answer.
  // The restart takes that question down; anything that did reach the
  // keyring is removed by the next start that finds nobody signed in.
  if (earlierQuestionUp) {
    VXLogInfo(
        "log-out: the keyring's question for an earlier write is unanswered; the "
        "sign-in it would keep is removed at the next start");
    relaunch(kRestartLogout);
    return;
  }
  // The tokens leave the keyring before the restart, whose end of this
  // process would take a pending unlock question down and leave them
  // there. Asking is fine: the log-out is the user's own doing.
  std::weak_ptr<int> alive = alive_;
  MainQueue& mainQueue = parts_.mainQueue;
  logoutWaits_ = true;
  hooks_.afterKeyringWrites([this, alive, &mainQueue] {
    mainQueue.async([this, alive] {
      if (alive.expired() || !std::exchange(logoutWaits_, false)) return;
      relaunch(kRestartLogout);
    });
  });
}

void UIScheduler::quit() {
  if (terminating_.exchange(true)) {
    // "退出" while a log-out waits for the keyring's question ends the
    // program; the question goes with it, and the next start, finding
    // nobody signed in, removes what it would have (as after a refusal).
    if (!std::exchange(logoutWaits_, false)) return;
    VXLogInfo("log-out: quit while the keyring still asks; the next start removes the sign-in");
    VXLogInfo(kMovariExitLog);
    parts_.lifecycle.terminate();
    return;
  }
  sendUsageMark(104);
  VXLogInfo(kMovariExitLog);
  parts_.lifecycle.terminate();
}

void UIScheduler::close() {
  if (closed_) return;
  closed_ = true;
  terminating_.store(true);
  // The jobs that must not be cut off (usage marks, log-out clean-up, the
  // recovery upload) get a bounded time to finish.
  if (!pending_->waitIdle(exitWait_)) VXLogError("退出时仍有后台任务未完成");
  parts_.engine.shutdown();
  if (parts_.db.closeDB() != kQVSuccess) VXLogError(kCloseDBFailed);
  VXLogInfo(kMovariAppExit);
}

void UIScheduler::checkForUpdates() {
  std::weak_ptr<int> alive = alive_;
  MovariAPIClient* client = &parts_.client;
  const std::string current = options_.appVersion;
  inBackground([this, alive, client, current] {
    AppVersionInfo info;
    const int32_t rc = client->checkAPPVersionOfPlatformSync(kVersionPlatform, current, info);
    if (rc != kQVSuccess || !isNewVersionAvailable(current, info.serverVersion)) return;
    if (alive.expired()) return;
    onMain([this, info] {
      // Only the download page opens, in the browser; nothing is fetched
      // or run by the application itself.
      showDesktopNotifyNow(kNewVersionTitle, "",
                           stringWithFormat(kNewVersionBody, info.serverVersion), info.downloadURL);
    });
  });
}

void UIScheduler::login() {
  if (parts_.loginUi.isWizardOpen()) {
    parts_.loginUi.raiseWizard();
  } else if (parts_.loginUi.isConfirmOpen()) {
    parts_.loginUi.raiseConfirm();
  }
}

void UIScheduler::clearAll() {
  globalSettingInfo_.clearAll();
  settingInfo_ = UserSettingInfo();
  userInfo_.clearAll();
}

// ---- network ---------------------------------------------------------------

void UIScheduler::networkNotAvailable() {
  onMain([this] {
    parts_.statusItem.stopTrayiconAnimating();
    parts_.statusItem.showConnecting();
    parts_.logger.setTooltipText(kTooltipError, kNetworkUnavailable);
    // One probe chain at a time: further losses join the running one.
    if (probing_.exchange(true)) return;
    std::weak_ptr<int> alive = alive_;
    parts_.background.async([this, alive] {
      if (!alive.expired()) periodicallyRetryNetwork();
    });
  });
}

void UIScheduler::periodicallyRetryNetwork() {
  if (terminating_.load()) return;
  const int32_t api = parts_.probe.apiServerStatus();
  const int32_t push = parts_.probe.pushServerStatus();
  if (api == kQVSuccess && push == kQVSuccess) {
    VXLogInfo(kQVNetworkRestore);
    onMain([this] {
      probing_.store(false);
      if (tokenHasBeenRefreshed_) {
        parts_.engine.startupModules();
      } else {
        performBackgroundLogin();
      }
    });
    return;
  }
  if (api == kQVLoginRequired) {
    VXLogError(kQVNetworkRestoreButAccessTokenExpired);
    onMain([this] {
      probing_.store(false);
      performBackgroundLogin();
    });
    return;
  }
  std::weak_ptr<int> alive = alive_;
  parts_.background.after(options_.networkRetryInterval, [this, alive] {
    if (!alive.expired()) periodicallyRetryNetwork();
  });
}

int32_t UIScheduler::refreshAccessToken() {
  const int32_t rc = parts_.client.refreshAccessToken();
  if (rc != kQVSuccess) return rc;
  const std::string accessToken = parts_.client.accessToken().value_or("");
  const std::string refreshToken = parts_.client.refreshToken().value_or("");
  parts_.db.refreshAccessToken(accessToken, refreshToken);
  // The in-memory copy belongs to the main thread.
  onMain([this, accessToken, refreshToken] {
    globalSettingInfo_.accessToken = accessToken;
    globalSettingInfo_.refreshToken = refreshToken;
  });
  return kQVSuccess;
}

void UIScheduler::setHttps(bool https) {
  parts_.client.setHttps(https);
  parts_.db.setGlobalSetting("isHttps", https ? "1" : "0");
}

// ---- mail plug-in hand-off ---------------------------------------------------

void UIScheduler::getMailPluginData(MailPluginData& data) {
  std::string idText;
  const int32_t rc = parts_.db.getGlobalSetting("curUserID", idText);
  const int64_t userID = rc == kQVNotFound ? 0 : leadingInteger(idText);
  data.userID = userID;
  if (userID == 0) return;
  std::string accessToken, refreshToken;
  (void)parts_.db.getGlobalSetting("accessToken", accessToken);
  (void)parts_.db.getGlobalSetting("refreshToken", refreshToken);
  data.accessToken = accessToken;
  data.refreshToken = refreshToken;
}

// ---- root folder missing -------------------------------------------------------

void UIScheduler::rootDirMiss() {
  onMain([this] {
    parts_.statusItem.setMenuState(StatusMenuState::None);
    parts_.statusItem.stopTrayiconAnimating();
    parts_.statusItem.showError();
    // The engine may report the loss more than once; one panel is enough.
    if (rootDirMissOpen_) return;
    rootDirMissOpen_ = true;
    UserSettingInfo stored;
    std::string idText;
    (void)parts_.db.getGlobalSetting("curUserID", idText);
    stored.userID = leadingInteger(idText);
    if (stored.userID != 0) parts_.db.getUserSettingInfo(stored);
    VXLogError("the sync folder %@ is missing; nothing is synced until it is back", stored.rootDir);
    std::weak_ptr<int> alive = alive_;
    auto ended = [this, alive](int32_t code) {
      if (alive.expired()) return;
      rootDirMissOpen_ = false;
      sheetDidEnd(code);
    };
    if (hooks_.showRootDirMiss) hooks_.showRootDirMiss(stored.rootDir, std::move(ended));
  });
}

void UIScheduler::sheetDidEnd(int32_t returnCode) {
  if (returnCode == 1) {
    logout();
  } else if (returnCode == 0) {
    quit();
  }
}

// ---- the rest of the engine's calls ----------------------------------------------

void UIScheduler::startSyncing() {
  onMain([this] { parts_.statusItem.startSyncing(); });
}

void UIScheduler::finishSyncing() {
  onMain([this] { parts_.statusItem.finishSyncing(); });
}

void UIScheduler::partialSyncing() {
  onMain([this] { parts_.statusItem.partialSyncing(); });
}

void UIScheduler::showDesktopNotify(const std::string& title, const std::string& subTitle,
                                    const std::string& informativeText,
                                    const std::string& context) {
  onMain([=, this] { showDesktopNotifyNow(title, subTitle, informativeText, context); });
}

bool UIScheduler::isDesktopNotifyEnabled() {
  std::string value;
  if (parts_.db.getGlobalSetting("isDesktopNotify", value) != kQVSuccess) return true;
  return value != "0";
}

void UIScheduler::showDesktopNotifyNow(const std::string& title, const std::string& subTitle,
                                       const std::string& informativeText,
                                       const std::string& context) {
  if (hooks_.showDesktopNotify) {
    hooks_.showDesktopNotify(title, subTitle, informativeText, context);
    return;
  }
  if (!isDesktopNotifyEnabled()) return;
  std::function<void()> onClick;
  if (!context.empty() && hooks_.openURL) {
    auto open = hooks_.openURL;
    onClick = [open, context] { open(context); };
  }
  parts_.notifier.notify({title, subTitle, informativeText}, std::move(onClick));
}

void UIScheduler::refreshFinderPlugin() {
  // Two seconds after the move, on the main queue: the moved folder becomes
  // the first bookmark again, the file-manager object learns its path and
  // the folders show their icons again.
  std::weak_ptr<int> alive = alive_;
  parts_.mainQueue.after(kFileManagerRefreshDelay, [this, alive] {
    if (alive.expired() || terminating_.load()) return;
    const std::string root = parts_.engine.rootPath();
    if (root.empty()) return;
    if (hooks_.addBookmark) hooks_.addBookmark(root);
    if (hooks_.fileManagerRootChanged) hooks_.fileManagerRootChanged(root);
    // The folder icons are desktop metadata kept by path: the moved
    // folders get theirs again.
    if (hooks_.setupFolderIcons) hooks_.setupFolderIcons();
  });
}

void UIScheduler::setupForSambaRemountIfNecessary(bool force) {
  if (hooks_.remountNetworkDrives) hooks_.remountNetworkDrives(force);
}

}  // namespace vx
