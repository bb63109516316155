/*
 * Connects the preferences window and the casting shortcut to the parts that act on them.
 * makeSettingsActions() packs the window's changes into callbacks; PreferencesWindow keeps these
 * and hands them to the window it builds on the first open(). The callbacks hold plain pointers to
 * the wired parts, so those parts must outlive the window. A root move or selective-sync change
 * waits for a running engine, while the bandwidth and proxy refreshes reach only an engine that
 * already runs.
 */
#include "app/PreferencesWiring.h"

#include "app/Integration/QVShortCutManager.h"
#include "app/ViewControllers/Settings/ProxySetting.h"
#include "foundation/base/Log.h"
#include "foundation/base/QVErrorCodes.h"
#include "sync/engine/EngineAssembly.h"
#include "sync/engine/SyncManager.h"

namespace vx {
namespace {

SyncManager* runningManager(SyncEngine& engine) {
  EngineAssembly* assembly = engine.assembly();
  return assembly ? assembly->manager.get() : nullptr;
}

}  // namespace

void applyUserProxy(DBAccessor& db, MovariAPIClient& client) {
  applyCurrentUserProxySetting(db, client);
}

SettingsActions makeSettingsActions(const SettingsWiring& parts) {
  SettingsActions a;
  // The callbacks outlive `parts`, which may be a temporary, so they capture the address of each
  // part and not the struct.
  UIScheduler* hub = &parts.hub;
  SyncEngine* engine = &parts.engine;
  DBAccessor* db = &parts.db;
  MovariAPIClient* client = &parts.client;
  CastingEntry* casting = &parts.casting;
  DispatchQueue* mainQueue = &parts.mainQueue;

  a.setHttps = [hub](bool on) { hub->setHttps(on); };
  a.logout = [hub] { hub->logout(); };
  // Both wait for the engine when it has not started yet (signed in, but
  // still connecting or waiting for the root folder): the change is the
  // user's and is not dropped.
  a.selectSyncChanged = [engine](std::vector<std::string> excludeDirs) {
    engine->whenRunning([dirs = std::move(excludeDirs)](SyncManager& manager) {
      // The new list is taken up when the engine has stopped for it (-11).
      manager.setExcludeDirsAboutToApply(dirs);
      // Comes after the list is handed over, since this stop is what makes the engine take it up.
      manager.errorCallback(-11);
    });
  };
  a.moveRootDir = [engine, mainQueue](std::string destination, std::function<void(int32_t)> done) {
    // Moves the result to the main queue, whatever thread the engine reports on; an empty `done`
    // drops it.
    auto finish = [mainQueue, done = std::move(done)](int32_t code) {
      if (done) mainQueue->async([done, code] { done(code); });
    };
    engine->whenRunning([destination = std::move(destination), finish](SyncManager& manager) {
      manager.moveRootDir(destination, finish);
    });
  };
  a.updateBandwidthSetting = [engine] {
    if (SyncManager* manager = runningManager(*engine)) manager->updateBandwidthSetting();
  };
  a.updateProxySetting = [engine, db, client] {
    // Without a running engine only this step is skipped; the client still gets the new proxy.
    if (SyncManager* manager = runningManager(*engine)) manager->updateProxySetting();
    // The engine keeps no proxy of its own: the client carries it.
    applyUserProxy(*db, *client);
  };
  a.openCastrelWindow = [casting] { casting->showInputWindow(); };
  return a;
}

bool registerCastingHotKey(QVShortCutManager& shortcuts, CastingEntry& casting) {
  CastingEntry* entry = &casting;
  const bool ok = shortcuts.registerDefaultDemoHotKeystroke([entry] { entry->showInputWindow(); });
  if (!ok) VXLogInfo("casting hot key not registered");
  return ok;
}

PreferencesWindow::PreferencesWindow(DBAccessor& db, SettingsActions actions,
                                     DependenciesFn dependencies)
    : db_(db), actions_(std::move(actions)), dependencies_(std::move(dependencies)) {}

PreferencesWindow::~PreferencesWindow() = default;

// The store is read only when the window is built, so a later open() shows the window as it stands
// and does not reload the settings.
void PreferencesWindow::open() {
  if (!window_) {
    GlobalSettingInfo global;
    UserSettingInfo settings;
    UserInfo user;
    (void)db_.loadAllSettingInfo(global, settings, user);
    window_ = std::make_unique<MainSettingWindowController>(
        std::move(global), std::move(settings), std::move(user), actions_,
        dependencies_ ? dependencies_() : MainSettingDependencies{});
  }
  window_->show();
  // show() alone does not lift a window that is already visible behind others.
  window_->raise();
  window_->activateWindow();
}

}  // namespace vx
