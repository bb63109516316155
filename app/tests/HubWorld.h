// A whole world for the hub's tests: the local Movari service in-process
// with the account "demo", a store on a temporary folder, a real service
// client, the logger, and recording stand-ins for everything the hub shows
// or starts (status item, sign-in windows, notifications, alerts, process
// end and relaunch, engine, network probe). Time runs on a manual clock; the
// main queue is pumped by the test thread.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/AccountSignIn.h"
#include "app/KeyringWiring.h"
#include "app/RecordingLoginUi.h"
#include "app/UIScheduler.h"
#include "foundation/base/QVLogger.h"
#include "foundation/dispatch/Clock.h"
#include "foundation/dispatch/MainQueue.h"
#include "foundation/dispatch/SerialQueue.h"
#include "foundation/store/DBAccessor.h"
#include "localservice/LocalService.h"
#include "platform/SecretStore.h"
#include "platform/qt/RecordingDesktopNotifier.h"
#include "sdk/MovariAPIClient.h"
#include "sdk/ServiceConfig.h"

namespace vx::test {

// Creates the QApplication on the first call and returns that same object afterwards, so every
// test in the process shares one. It is never deleted and lives until the process ends. The
// argument count and array are static because Qt keeps referring to them for as long as the
// application object exists.
inline QApplication& guiApp() {
  static int argc = 1;
  static char name[] = "vx_app_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    // Must come before the constructor below, which is where Qt picks its platform plugin. A
    // non-empty value already in the environment is kept; an unset or empty one becomes
    // "offscreen", so the tests need no display.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    return new QApplication(argc, argv);
  }();
  return *app;
}

class TempDir {
 public:
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "vx-app-XXXXXX").string();
    // mkdtemp replaces the six X's in place, inside the buffer of t, and creates the directory;
    // path_ is set only when that succeeded.
    if (::mkdtemp(t.data())) path_ = t;
  }
  ~TempDir() {
    // The error_code overload reports a failed removal here instead of throwing out of a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Thread-safe list of lines.
class Lines {
 public:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // Returns a copy made under the lock, so a caller can walk it while other threads go on adding.
  std::vector<std::string> all() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Compares whole lines, not parts of them: "relaunch -73" does not match a recorded "relaunch
  // -73 after 3".
  bool has(const std::string& line) const {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_)
      if (l == line) return true;
    return false;
  }
  size_t count(const std::string& line) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& l : lines_) n += l == line;
    return n;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Plays both the status item and its view. The view base is private, so outside code reaches it
// only through statusItemView(). Calls go to the Lines shared with the other recorders, which puts
// events from different parts into one ordered list.
class RecordingStatusItem final : public StatusItemControl, private StatusItemView {
 public:
  explicit RecordingStatusItem(Lines& out) : out_(out) {}
  void showConnecting() override { out_.add("status connecting"); }
  void startSyncing() override { out_.add("status syncing"); }
  void finishSyncing() override { out_.add("status finished"); }
  void partialSyncing() override { out_.add("status partial"); }
  void showPaused() override { out_.add("status paused"); }
  void showWarning() override { out_.add("status warning"); }
  void showError() override { out_.add("status error"); }
  void stopTrayiconAnimating() override { out_.add("status stop-animating"); }
  void setMenuState(StatusMenuState state) override {
    // Kept as well as logged, so menuState() answers with the last state set.
    state_ = state;
    out_.add(state == StatusMenuState::None          ? "menu none"
             : state == StatusMenuState::NotLoggedIn ? "menu not-logged-in"
                                                     : "menu logged-in");
  }
  StatusMenuState menuState() const override { return state_; }
  void setActiveIcon(bool active) override { active_ = active; }
  bool hasActiveIcon() const override { return active_; }
  void popUpMenu() override { out_.add("popup"); }
  StatusItemView& statusItemView() override { return *this; }
  std::string tooltip;

 private:
  // Overwrites the public field and adds no line, so tooltip texts are checked there and not in
  // Lines.
  void setToolTip(const std::string& text) override { tooltip = text; }
  Lines& out_;
  StatusMenuState state_ = StatusMenuState::None;
  bool active_ = false;
};

class RecordingLifecycle final : public AppLifecycle {
 public:
  explicit RecordingLifecycle(Lines& out) : out_(out) {}
  bool relaunch(const std::vector<std::string>& arguments, double delay) override {
    std::string line = "relaunch";
    for (const auto& a : arguments) line += " " + a;
    // The cast drops fractions: arguments {"-73"} with a delay of 3.0 give "relaunch -73 after 3",
    // and 3.7 would give the same line.
    line += " after " + std::to_string(static_cast<int>(delay));
    out_.add(line);
    // The process is not restarted; the caller is just told that the relaunch succeeded.
    return true;
  }
  void terminate() override { out_.add("terminate"); }

 private:
  Lines& out_;
};

// Does no syncing: each call leaves a line. rootPath() returns the public root field, which stays
// empty until a test fills it.
class RecordingEngine final : public EngineControl {
 public:
  explicit RecordingEngine(Lines& out) : out_(out) {}
  void startupModules() override { out_.add("engine start"); }
  std::string rootPath() const override { return root; }
  void shutdown() override { out_.add("engine shutdown"); }
  void pauseSyncing() override { out_.add("engine pause"); }
  void resumeSyncing() override { out_.add("engine resume"); }
  std::string root;

 private:
  Lines& out_;
};

// Answers each probe with the next scripted pair (API, push); the last pair
// repeats. Records the manual clock's time of each probe.
class ScriptedProbe final : public NetworkProbe {
 public:
  explicit ScriptedProbe(Clock& clock) : clock_(clock) {}
  // Replaces whatever answers were left. current_ is untouched, so pushServerStatus() keeps its
  // old value until the next apiServerStatus() call.
  void script(std::vector<std::pair<int32_t, int32_t>> answers) {
    std::lock_guard lock(mutex_);
    answers_.assign(answers.begin(), answers.end());
  }
  // Starts a probe: it notes the time and picks the pair that pushServerStatus() then reads the
  // second half of, so the API status has to be asked first. With the script {{-90, -90}, {0, 0}},
  // the first probe gets -90 and each later one 0. Without a script both halves are -90.
  int32_t apiServerStatus() override {
    std::lock_guard lock(mutex_);
    times_.push_back(clock_.now());
    current_ = answers_.empty() ? std::make_pair(-90, -90) : answers_.front();
    // The last pair is left in the queue, which is what makes it repeat.
    if (answers_.size() > 1) answers_.pop_front();
    return current_.first;
  }
  int32_t pushServerStatus() override {
    std::lock_guard lock(mutex_);
    return current_.second;
  }
  std::vector<Clock::TimePoint> times() const {
    std::lock_guard lock(mutex_);
    return times_;
  }

 private:
  Clock& clock_;
  mutable std::mutex mutex_;
  std::deque<std::pair<int32_t, int32_t>> answers_;
  std::pair<int32_t, int32_t> current_{-90, -90};
  std::vector<Clock::TimePoint> times_;
};

// Answers alerts at once from a queue and keeps their texts in shown. There is no lock here, so
// alerts and the test's own access must stay on one thread.
class ScriptedAlerts final : public UserAlerts {
 public:
  int32_t run(const AlertText& alert) override {
    shown.push_back(alert);
    // An alert without a scripted answer gets 0 and does not block.
    if (answers.empty()) return 0;
    const int32_t a = answers.front();
    answers.pop_front();
    return a;
  }
  std::vector<AlertText> shown;
  std::deque<int32_t> answers;
};

inline constexpr const char* kDemoAccount = "demo";
inline constexpr const char* kDemoPassword = "movari-demo";
inline constexpr const char* kHostName = "test-host";

// The constructor brings up service, client, store, logger and hub in that order. Fields marked
// "then makeHub()" are read only while a hub is being built, so changing one has no effect on the
// hub that already exists.
class HubWorld {
 public:
  // `announceNewerVersion`: the service's update check names 9.9.1, not
  // the version the application runs.
  explicit HubWorld(std::vector<std::string> arguments = {"VexaDrive"},
                    bool announceNewerVersion = false)
      : arguments_(std::move(arguments)) {
    guiApp();
    movari::local::ServiceOptions options;
    options.clientID = kDefaultOAuthClientID;
    options.clientSecret = kDefaultOAuthClientSecret;
    options.latestVersion = "9.9.1";
    options.announceNewerVersion = announceNewerVersion;
    options.downloadURL = "https://download.movari.example/vexadrive";
    service = std::make_unique<movari::local::LocalService>(options);
    // Not an ASSERT, because gtest's fatal assertions return from the function and cannot be used
    // in a constructor.
    EXPECT_TRUE(service->start()) << service->lastError();
    demoID = service->addAccount(kDemoAccount, kDemoPassword);
    // The thread that builds the HubWorld becomes the main queue's thread, so the pumping must
    // happen on it too.
    mainQueue.bindToCurrentThread();
    ServiceConfig config = ServiceConfig::forService(service->baseURL(), service->httpsBaseURL());
    config.caFile = service->caCertPath();
    client = std::make_unique<MovariAPIClient>(config, &mainQueue, clock);
    client->setClientType(4);
    home = dir.path() + "/home";
    // Ends in a slash, which tests rely on when they append names or cut the last character. The
    // folder is not created here; seedSignedIn() does that.
    root = dir.path() + "/VexaDrive/";
    std::filesystem::create_directories(home + "/.movari");
    db = std::make_unique<DBAccessor>(home + "/.movari/movari.db", SecretStore::shared());
    logger = std::make_unique<QVLogger>(home, clock, mainQueue, "test");
    makeHub();
  }

  // The order matters. The hub closes while both queues still work, and drain() runs what that
  // posted. Background work ends before the main queue is cleared, so no job can post to it
  // afterwards. The hub goes before the logger, store and client it was given, and the service its
  // client talks to stops last.
  ~HubWorld() {
    if (hub) {
      hub->close();
      drain();
    }
    background.shutdown();
    mainQueue.clear();
    hub.reset();
    logger.reset();
    db.reset();
    client.reset();
    service->stop();
  }

  void makeHub() {
    UISchedulerHooks hooks;
    // Reads the field at each call, so a test can change hostName after the hub has been built.
    hooks.hostName = [this] { return hostName; };
    hooks.addBookmark = [this](const std::string& f) { lines.add("bookmark " + f); };
    hooks.removeBookmark = [this](const std::string& f) { lines.add("unbookmark " + f); };
    hooks.openURL = [this](const std::string& u) { lines.add("open " + u); };
    hooks.registerCastingHotKey = [this] { lines.add("hot key"); };
    hooks.showRootDirMiss = [this](const std::string& r, std::function<void(int32_t)> ended) {
      lines.add("root-missing panel " + r);
      // Keeps the panel open, so to speak: the hub hears the user's choice only when a test calls
      // rootMissEnded.
      rootMissEnded = std::move(ended);
    };
    if (keyring != nullptr) wireKeyring(hooks, *keyring);
    // Runs after the default and keyring hooks are in place, so a test can replace any of them.
    if (extraHooks) extraHooks(hooks);
    UISchedulerOptions options;
    // Copied, not moved, so that a second makeHub() starts with the same arguments.
    options.arguments = arguments_;
    options.homeDir = home;
    options.loadSecretsFirst = loadSecretsFirst;
    options.keyringAppearWait = keyringAppearWait;
    options.exitJobsWait = std::chrono::milliseconds(3000);
    options.recoveryUploadWait = std::chrono::milliseconds(5000);
    hub = std::make_unique<UIScheduler>(
        UISchedulerParts{*db, *client, *logger, clock, mainQueue, background,
                         statusItemOverride ? *statusItemOverride : statusItem, loginUi, notifier,
                         alerts, lifecycleOverride ? *lifecycleOverride : lifecycle,
                         engineOverride ? *engineOverride : engine,
                         probeOverride ? *probeOverride : probe},
        std::move(hooks), std::move(options));
  }

  // Runs the main queue until `done` (or 20 s of real time).
  bool pumpUntil(const std::function<bool()>& done) {
    return mainQueue.pumpUntil(
        [&] {
          // Qt's events are handled each time the condition is checked. The condition can run many
          // times, so it should have no side effects.
          QCoreApplication::processEvents();
          return done();
        },
        std::chrono::seconds(20));
  }
  // Lets the background queue and the main queue settle.
  void drain() {
    // A background job may post to the main queue, whose work may queue another background job.
    // Each round waits for the background jobs already queued, then runs the main queue; longer
    // chains than five rounds need pumpUntil().
    for (int i = 0; i < 5; ++i) {
      (void)background.sync([] {});
      mainQueue.drain();
    }
  }

  // Signs the demo account in as the wizard would and hands it to the hub.
  UserLoginInfo demoLogin() {
    UserLoginInfo info;
    bool done = false;
    signInAccount(*client, background, mainQueue, kDemoAccount, kDemoPassword, root,
                  [&](int32_t rc, const UserLoginInfo& i) {
                    EXPECT_EQ(rc, 0);
                    info = i;
                    done = true;
                  });
    EXPECT_TRUE(pumpUntil([&] { return done; }));
    // The hub is not told about this sign-in. A test passes the result on, for example through
    // loginUi.finishWizard().
    return info;
  }

  // A store holding the signed-in demo account (as after a wizard login in
  // an earlier process), with the root folder present.
  void seedSignedIn() {
    // Opened here and closed again below, so the hub finds a closed store as a new process would.
    ASSERT_EQ(db->initDB([] {}), 0);
    UserLoginInfo info = demoLogin();
    UserInfo user;
    user.userID = info.userID;
    user.name = info.displayName;
    UserSettingInfo settings;
    settings.userID = info.userID;
    settings.name = kDemoAccount;
    settings.rootDir = root;
    SyncSource self;
    self.userID = info.userID;
    // Stores the host name as it is now. A test that changes hostName after this call makes the
    // hub see a different computer name from the stored one.
    db->initUserInfo(info.userID, info.accessToken, info.refreshToken, hostName, user, self, false,
                     settings, {});
    std::filesystem::create_directories(root);
    storedAccess = info.accessToken;
    storedRefresh = info.refreshToken;
    ASSERT_EQ(db->closeDB(), 0);
    // The sign-in above used this same client. Clearing its tokens leaves the store as the only
    // place the hub can get them from.
    client->setAccessToken(std::nullopt);
    client->setRefreshToken(std::nullopt);
  }

  // The store's secrets go to `secrets` from now on (a new store on the
  // same file, as in a new process) and the hub's keyring hooks use it;
  // then makeHub().
  void useSecrets(SecretStore& secrets) {
    // The hub refers to the store that the next line replaces, so it has to go first.
    hub.reset();
    db = std::make_unique<DBAccessor>(home + "/.movari/movari.db", secrets);
    // Not owned: the secrets object must outlive this world.
    keyring = &secrets;
  }

  std::string global(const std::string& key) {
    std::string v;
    (void)db->getGlobalSetting(key, v);
    // The status is dropped, so a key without a value reads as an empty string, just like one
    // stored empty.
    return v;
  }

  std::vector<std::string> arguments_;
  // Declared before the store and logger, so the folder is removed only after they are gone.
  TempDir dir;
  std::string home;
  std::string root;
  std::string hostName = kHostName;
  std::unique_ptr<movari::local::LocalService> service;
  int64_t demoID = 0;
  // Declared ahead of the queues and the probe, which are constructed with it; lines likewise
  // precedes its recorders.
  ManualClock clock;
  MainQueue mainQueue{clock};
  SerialQueue background{"com.movari.test.background", clock};
  std::unique_ptr<MovariAPIClient> client;
  std::unique_ptr<DBAccessor> db;
  std::unique_ptr<QVLogger> logger;
  Lines lines;
  RecordingStatusItem statusItem{lines};
  // Like the other override pointers, not owned; null selects the built-in recorder.
  StatusItemControl* statusItemOverride = nullptr;  // set, then makeHub()
  RecordingLoginUi loginUi;
  platform::RecordingDesktopNotifier notifier;
  ScriptedAlerts alerts;
  RecordingLifecycle lifecycle{lines};
  AppLifecycle* lifecycleOverride = nullptr;           // set, then makeHub()
  std::function<void(UISchedulerHooks&)> extraHooks;   // set, then makeHub()
  SecretStore* keyring = nullptr;                      // useSecrets(), then makeHub()
  bool loadSecretsFirst = false;                       // set, then makeHub()
  std::chrono::milliseconds keyringAppearWait{60000};  // set, then makeHub()
  RecordingEngine engine{lines};
  EngineControl* engineOverride = nullptr;  // set, then makeHub()
  ScriptedProbe probe{clock};
  NetworkProbe* probeOverride = nullptr;  // set, then makeHub()
  std::unique_ptr<UIScheduler> hub;
  // Empty until the root-missing panel has been shown; calling it before that throws
  // std::bad_function_call.
  std::function<void(int32_t)> rootMissEnded;
  // The tokens as seeded, kept so that a test can tell whether a refresh has replaced them in the
  // store.
  std::string storedAccess;
  std::string storedRefresh;
};

}  // namespace vx::test
