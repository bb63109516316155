#include "app/Application.h"

#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QSysInfo>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/AppDelegate.h"
#include "app/BusServices.h"
#include "app/CastingEntry.h"
#include "app/CastrelEntry.h"
#include "app/DesktopStoreHooks.h"
#include "app/HeadlessLoginUi.h"
#include "app/Integration/MailPluginInstall.h"
#include "app/Integration/QVShortCutManager.h"
#include "app/KeyringWiring.h"
#include "app/PreferencesWiring.h"
#include "app/ProcessLifecycle.h"
#include "app/QtAlerts.h"
#include "app/QtMainQueue.h"
#include "app/RootDirMissWindowController.h"
#include "app/ServiceProbe.h"
#include "app/StatusItem/CrashHandler.h"
#include "app/StatusItem/DesktopNotifications.h"
#include "app/StatusItem/DesktopOpener.h"
#include "app/StatusItem/FeedbackUploader.h"
#include "app/StatusItem/FinderPlugin.h"
#include "app/StatusItem/FolderIcons.h"
#include "app/StatusItem/NetworkDrives.h"
#include "app/StatusItem/QVCrashReporter.h"
#include "app/StatusItem/RootCopier.h"
#include "app/StatusItem/SignedInPages.h"
#include "app/StatusItem/StatusItemController.h"
#include "app/StatusItem/StatusMenu.h"
#include "app/StatusItem/TrayIconArt.h"
#include "app/StatusItem/TrayOrWindow.h"
#include "app/StatusItem/WebLinks.h"
#include "app/StatusItemWiring.h"
#include "app/SyncEngine.h"
#include "app/UIScheduler.h"
#include "app/WizardLoginUi.h"
#include "casting/QVCastrel.h"
#include "foundation/base/DesktopUtils.h"
#include "foundation/base/FileUtils.h"
#include "foundation/base/Log.h"
#include "foundation/base/QVLogger.h"
#include "foundation/dispatch/BackgroundPool.h"
#include "foundation/dispatch/Clock.h"
#include "foundation/dispatch/MainQueue.h"
#include "foundation/dispatch/SerialQueue.h"
#include "foundation/store/DBAccessor.h"
#include "platform/SecretStore.h"
#include "platform/qt/DesktopNotifier.h"
#include "platform/qt/FreedesktopNotifier.h"
#include "platform/qt/QtTrayIcon.h"
#include "platform/qt/SessionBus.h"
#include "sdk/MovariAPIClient.h"
#include "sdk/MovariPushAPIClient.h"
#include "sdk/ServiceConfig.h"
#include "sync/engine/EngineAssembly.h"

#ifndef VX_APP_VERSION
#define VX_APP_VERSION "0.1.0"
#endif

namespace vx {
namespace {

// How long a relaunched start waits for the instance it replaces to end.
constexpr std::chrono::milliseconds kRelaunchWaitForPrevious{30000};

// Started by a relaunch: an argument is a restart reason.
bool isRelaunch(const std::vector<std::string>& arguments) {
  for (size_t i = 1; i < arguments.size(); ++i) {
    for (int32_t reason : {kRestartLogout, kRestartConfirmUser, kRestartDBRecovery,
                           kRestartDBDeleted, kRestartNewLogin}) {
      if (arguments[i] == std::to_string(reason)) return true;
    }
  }
  return false;
}

std::string makeAppFolder(const std::string& home) {
  const std::string folder = home + "/.movari";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  ::chmod(folder.c_str(), 0700);
  return folder;
}

// The tray and folder pictures are drawn into the application folder once,
// where the tray icon and the folder-icon metadata find them by name. A
// failure leaves the tray on its plain fallback image and the folders on
// their usual icons.
QString iconFolder(const std::string& appFolder) {
  const QString folder = QString::fromStdString(appFolder + "/icons");
  (void)writeIconArt(folder);
  return folder;
}

// An action's outcome where no notification service runs: a small window
// that stays until the user closes it, without blocking anything.
void showOutcomeWindow(const std::string& title, const std::string& text) {
  auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("VexaDrive"),
                              QString::fromStdString(title), QMessageBox::Ok);
  box->setInformativeText(QString::fromStdString(text));
  box->setTextFormat(Qt::PlainText);
  box->setObjectName("outcomeWindow");
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowFlag(Qt::WindowStaysOnTopHint);
  box->setModal(false);
  box->show();
  box->raise();
}

// Jobs still running on the background pool (a support upload, the
// crash-report scan, a recovery upload, usage marks) use the client, the
// store and the windows' parts: they finish before any of those is freed.
// Delayed jobs not yet due are dropped. The wait ends when the last request
// does; nothing is cut off half-sent.
void drainBackgroundJobs(BackgroundPool& background) {
  VXLogInfo("waiting for background jobs before the process ends");
  background.shutdown();
}

}  // namespace

struct Application::Parts {
  Parts(std::vector<std::string> args, platform::SessionBus& sessionBus,
        std::string relaunchProgram, std::optional<std::chrono::milliseconds> hubJobsWait,
        SecretStore& keyring)
      : arguments(std::move(args)),
        secrets(keyring),
        jobsWait(hubJobsWait),
        bus(sessionBus),
        home(getUserHomeDir()),
        appFolder(makeAppFolder(home)),
        clock(Clock::system()),
        mainQueue(MainQueue::shared()),
        qtMainQueue(mainQueue),
        background(BackgroundPool::shared()),
        db(appFolder + "/movari.db", secrets),
        client(ServiceConfig::fromEnvironment(), &mainQueue, clock),
        logger(home, clock, mainQueue, VX_APP_VERSION),
        tray(iconFolder(appFolder)),
        statusHost(tray),
        statusController(statusHost, logger, mainQueue),
        statusItem(statusController),
        lifecycle(std::move(relaunchProgram)),
        engine(db, client, logger, clock),
        probe(client, logger),
        hub(UISchedulerParts{db, client, logger, clock, mainQueue, background, statusItem,
                             loginUi(), notifier, alerts, lifecycle, engine, probe},
            hooks(), options()),
        busObject(
            bus,
            [this] {
              MailPluginData data;
              hub.getMailPluginData(data);
              return data;
            },
            [this](const std::string& url) {
              return delegate ? delegate->handleGetURLEvent(url) : false;
            }) {
    // Before the hub opens the store: a first start writes the autostart
    // entry the "start at login" default promises.
    db.setDesktopHooks(desktopStoreHooks());
    client.setClientType(4);
    engine.setHub(hub);
    engine.setTeamSpaceIcon(appFolder + "/icons/groupIcon.png");
    buildMenus();
    tray.setActivatedCallback([this] {
      if (delegate) delegate->showStatusItemMenu();
    });
  }

  LoginUi& loginUi() {
    if (HeadlessLoginUi::requested()) {
      login = std::make_unique<HeadlessLoginUi>(client, background, mainQueue);
    } else {
      LoginServices services;
      services.client = &client;
      services.store = &db;
      services.mainQueue = &mainQueue;
      services.background = &background;
      services.homeDir = home;
      login = std::make_unique<WizardLoginUi>(std::move(services));
    }
    return *login;
  }

  UISchedulerHooks hooks() {
    UISchedulerHooks h;
    wireKeyring(h, secrets);
    h.hostName = [] { return QSysInfo::machineHostName().toStdString(); };
    h.addBookmark = [](const std::string& folder) { addFavoriteItemInFinder(folder); };
    h.removeBookmark = [](const std::string& folder) { removeFavoriteItemInFinder(folder); };
    h.removeNetworkVolumes = [] { (void)removeFavoriteVolumeInFinder(); };
    h.openURL = [this](const std::string& target) {
      // Any thread: the opener hands the work to the main thread and keeps
      // a sign-in code off every command line.
      if (!target.empty() && target.front() == '/') {
        opener.openPath(target);
      } else {
        opener.openURL(target);
      }
    };
    h.setupFolderIcons = [this] {
      const std::string root = engineRoot();
      if (root.empty()) return;
      FolderIconSet icons{appFolder + "/icons"};
      background.async([root, icons] { (void)setupAllFoldersIcons(root, icons); });
    };
    h.checkNetworkDrives = [this] { drives.checkSMBStatus(); };
    h.remountNetworkDrives = [this](bool force) { drives.setupForSambaRemountIfNecessary(force); };
    h.checkForNewCrashes = [this] { crashReporter.checkForNewCrashes(); };
    h.registerCastingHotKey = [this] {
      (void)registerCastingHotKey(QVShortCutManager::sharedManager(), casting);
    };
    h.signedIn = [this](const std::string& rootDir) {
      applyUserProxy(db, client);
      finderPlugin.setRootPath(rootDir);
      finderPlugin.start();
    };
    h.fileManagerRootChanged = [this](const std::string& rootDir) {
      finderPlugin.setRootPath(rootDir);
    };
    h.showDesktopNotify = [this](const std::string& title, const std::string& subTitle,
                                 const std::string& text, const std::string& context) {
      notifications.showDesktopNotify(title, subTitle, text, context);
    };
    h.showActionOutcome = [this](const std::string& title, const std::string& text,
                                 const std::string& context) {
      notifications.showActionOutcome(title, text, context);
    };
    h.showRootDirMiss = [this](const std::string& rootDir, std::function<void(int32_t)> ended) {
      if (HeadlessLoginUi::requested()) {
        // The headless check has nobody to ask: it signs in again, as the
        // panel's "重新登录" does, through the hub's log-out and restart.
        std::fprintf(stderr, "headless sign-in: the sync folder is missing; signing in again\n");
        mainQueue.async([ended = std::move(ended)] { ended(1); });
        return;
      }
      auto* panel = new RootDirMissWindowController(rootDir, alerts, std::move(ended));
      panel->show();
      panel->raise();
      panel->activateWindow();
    };
    return h;
  }

  // The signed-in user's root folder ("" when nobody is signed in).
  std::string engineRoot() {
    UserSettingInfo settings;
    if (db.loadCurUserSettingInfo(settings) != kQVSuccess) return {};
    return settings.rootDir;
  }

  MainSettingDependencies settingDependencies() {
    MainSettingDependencies d;
    d.store = &db;
    d.mailInstall = &MailPluginInstall::sharedInstall();
    d.shortCutManager = &QVShortCutManager::sharedManager();
    d.addFavoriteItem = [](const std::string& folder) { addFavoriteItemInFinder(folder); };
    d.removeFavoriteItem = [](const std::string& folder) { removeFavoriteItemInFinder(folder); };
    d.selectSyncServices.client = &client;
    d.selectSyncServices.store = &db;
    return d;
  }

  QVCastrel::Dependencies castrelDependencies() {
    QVCastrel::Dependencies d;
    d.api = &client;
    d.push = &castrelPush;
    d.mainQueue = &mainQueue;
    d.clock = &clock;
    d.stream = CastingStreamSettings::fromEnvironment();
    d.makeCapture = liveScreenFactory();
    d.notify = [this](const std::string& title, const std::string& message) {
      notifier.notify({title, "", message}, nullptr);
    };
    return d;
  }

  UISchedulerOptions options() {
    UISchedulerOptions o;
    o.arguments = arguments;
    o.homeDir = home;
    o.appVersion = VX_APP_VERSION;
    if (jobsWait) o.exitJobsWait = o.recoveryUploadWait = *jobsWait;
    o.loadSecretsFirst = true;
    // Test tooling: a shorter wait for a keyring that is not on the bus.
    if (const char* seconds = std::getenv("VX_KEYRING_APPEAR_SECONDS")) {
      char* end = nullptr;
      const long value = std::strtol(seconds, &end, 10);
      if (end != seconds && *end == '\0' && value >= 0 && value <= 3600)
        o.keyringAppearWait = std::chrono::seconds(value);
    }
    return o;
  }

  void buildMenus() {
    StatusMenu::Deps deps{statusController,
                          menuActions,
                          menuEngine,
                          logger,
                          client,
                          mainQueue,
                          pages,
                          opener,
                          [this](std::vector<std::string>& files) {
                            if (EngineAssembly* e = engine.assembly())
                              e->recent.loadRecentlyFiles(files);
                          },
                          &drives,
                          &feedback,
                          nullptr,
                          VX_APP_VERSION,
                          VX_APP_VERSION};
    statusMenu = std::make_unique<StatusMenu>(std::move(deps));
    statusController.setMenus(statusMenu->statusMenuForNotLogin(),
                              statusMenu->statusMenuForAlreadyLogin());
  }

  std::vector<std::string> arguments;
  SecretStore& secrets;  // outlives the parts (see Application)
  std::optional<std::chrono::milliseconds> jobsWait;
  platform::SessionBus& bus;
  std::string home;
  std::string appFolder;
  Clock& clock;
  MainQueue& mainQueue;
  QtMainQueue qtMainQueue;
  BackgroundPool& background;
  DBAccessor db;
  MovariAPIClient client;
  QVLogger logger;
  platform::QtTrayIcon tray;
  // The tray icon, or a small window while no tray host runs.
  TrayOrWindow statusHost;
  StatusItemController statusController;
  StatusItemAdapter statusItem;
  std::unique_ptr<LoginUi> login;
  platform::FreedesktopNotifier notifier;
  QtAlerts alerts;
  ProcessLifecycle lifecycle;
  SyncEngine engine;
  ServiceProbe probe;
  UIScheduler hub;
  AppBusObject busObject;
  // Casting runs on the application's own client (signed in by the hub)
  // and a push channel of its own for the demos.
  MovariPushAPIClient castrelPush{client, client.config().pushURL, mainQueue};
  QVCastrel castrel{castrelDependencies()};
  CastrelEntry casting{castrel};
  PreferencesWindow preferences{
      db, makeSettingsActions(SettingsWiring{hub, engine, db, client, casting, mainQueue}),
      [this] { return settingDependencies(); }};
  HubMenuActions menuActions{
      hub, casting, [this] { preferences.open(); },
      [] { return castrelShortcutText(QVShortCutManager::sharedManager()); }};
  EngineMenuAdapter menuEngine{engine};
  QtDesktopOpener opener;
  SignedInPages pages{WebLinks(client.config().webURL),
                      [this](std::string& code) { return client.getAuthCode(code); }, opener,
                      background};
  DesktopNotifications notifications{DesktopNotifications::Deps{
      notifier, db, pages, opener, mainQueue,
      [](const std::string& title, const std::string& text) { showOutcomeWindow(title, text); }}};
  SerialQueue smbMountQueue{"com.movari.smbMountQueue"};
  NetworkDrives drives{NetworkDrives::Deps{
      db, client, smbMountQueue, mainQueue, background, opener, pages,
      QUrl(QString::fromStdString(client.config().webURL)).host().toStdString()}};
  // Support uploads; the database goes through the one scrub of
  // DatabaseUpload.
  FeedbackUploader feedback{
      FeedbackUploader::Deps{home, db, client, background, clock,
                             [this](const std::string& title, const std::string& text) {
                               notifications.showActionOutcome(title, text);
                             }}};
  // The scan runs on the background pool, which the end of the process
  // drains before the client it sends with is freed.
  QVCrashReporter crashReporter{QVCrashReporter::Deps{
      crashReportFolder(home), "VexaDrive", client, clock, QVCrashReporter::settingsLoader(),
      QVCrashReporter::settingsStorer(), &background}};
  RootCopier copier{[this] { return engineRoot(); },
                    [this](const std::string& title, const std::string& text) {
                      notifications.showActionOutcome(title, text);
                    },
                    background};
  FinderPlugin finderPlugin{FinderPlugin::Deps{
      WebLinks(client.config().webURL),
      [this](std::string& code) { return client.getAuthCode(code); }, opener, background,
      [this] { return engineRoot(); }, FinderPlugin::groupLookupFrom(db), &copier,
      [this](const std::string& title, const std::string& text) {
        notifications.showActionOutcome(title, text);
      }}};
  std::unique_ptr<StatusMenu> statusMenu;
  std::unique_ptr<AppDelegate> delegate;
};

Application::Application(std::vector<std::string> arguments, std::string relaunchProgram,
                         std::optional<std::chrono::milliseconds> hubJobsWait, SecretStore* secrets)
    : arguments_(std::move(arguments)),
      relaunchProgram_(std::move(relaunchProgram)),
      hubJobsWait_(hubJobsWait),
      secrets_(secrets != nullptr ? *secrets : SecretStore::shared()) {}

Application::~Application() {
  // No background job may outlive the parts it uses.
  if (parts_) drainBackgroundJobs(parts_->background);
  parts_.reset();
  lock_.reset();
  bus_.reset();
}

int Application::run() {
  // The single instance is settled before anything is built: a second start
  // hands its links to the running instance and ends without opening the
  // store, the log or a window.
  bus_ = std::make_unique<platform::SessionBus>();
  platform::SessionBus& bus = *bus_;
  const std::string lockPath = getUserHomeDir() + "/.movari/VexaDrive.lock";
  if (!bus.isConnected()) makeAppFolder(getUserHomeDir());
  // A relaunch (log out, signing in again, a store recovery) starts while the
  // instance it replaces may still be shutting down: it waits for it rather
  // than taking it for a running instance and ending, which would leave
  // none.
  if (!AppDelegate::claimSingleInstance(
          bus.isConnected() ? &bus : nullptr, lockPath, AppDelegate::urlArguments(arguments_),
          lock_,
          isRelaunch(arguments_) ? kRelaunchWaitForPrevious : std::chrono::milliseconds(0))) {
    return 0;
  }
  // Once this is the only instance (a second start leaves the home folder
  // untouched) and before any part is built, so a crash from here on leaves
  // a report.
  (void)installCrashHandler(getUserHomeDir(), "VexaDrive");
  parts_ = std::make_unique<Parts>(arguments_, bus, relaunchProgram_, hubJobsWait_, secrets_);
  Parts& p = *parts_;
  const ServiceConfig& config = p.client.config();
  AppDelegateParts delegateParts{p.statusItem,
                                 p.logger,
                                 p.client,
                                 p.hub,
                                 p.casting,
                                 p.alerts,
                                 &p.bus,
                                 p.appFolder + "/VexaDrive.lock",
                                 [] { addAppAsLoginItem(); },
                                 config.clientID,
                                 config.clientSecret,
                                 true,
                                 nullptr,
                                 nullptr};
  if (!p.bus.isConnected()) delegateParts.bus = nullptr;
  delegateParts.onInstanceClaimed = [&p] {
    if (!p.bus.isConnected()) return;
    (void)p.busObject.start();
    if (!p.finderPlugin.exportOn(p.bus.connection())) VXLogInfo("file-manager object not exported");
  };
  p.delegate = std::make_unique<AppDelegate>(std::move(delegateParts), p.arguments);
  p.delegate->applicationWillFinishLaunching();
  if (!p.delegate->applicationDidFinishLaunching()) return 0;
  p.statusHost.show();
  const int status = QApplication::exec();
  // A keyring question still on screen goes now, and the end waits for
  // the keyring at most a second: writes already queued (a sign-in made a
  // moment ago) finish in that time unless they need a question. What is
  // still unwritten then stays so: the next start asks to sign in, as
  // without a keyring.
  p.secrets.shutdown(std::chrono::seconds(1));
  p.delegate->applicationWillTerminate();
  p.finderPlugin.stop();
  if (bus.isConnected()) bus.releaseName(platform::kAppBusName);
  return status;
}

}  // namespace vx
