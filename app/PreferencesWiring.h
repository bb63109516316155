// The preferences window as the shell wires it:
// - makeSettingsActions(): what the window's changes do in the rest of the
//   application (the hub's HTTPS switch and log-out, the running sync
//   engine's selective-sync change, root move, bandwidth and proxy
//   refreshes, the casting entry for the hot key). While no engine runs
//   (before the first sign-in) the engine's parts do nothing, and a root
//   move ends at once with kQVRootDirMoveFailed.
// - PreferencesWindow: the window, made at the first open() and kept for the
//   whole process; later opens bring the same window to the front.
// - registerCastingHotKey(): the casting shortcut bound to the casting
//   entry's input window (at every sign-in).
//
// Threading: main thread. The engine's completions (root move) may come on
// any thread; they are handed to `mainQueue`. Ownership: every reference
// must outlive what is made from it.
#pragma once

#include <QMessageBox>
#include <functional>
#include <memory>

#include "app/CastingEntry.h"
#include "app/SyncEngine.h"
#include "app/UIScheduler.h"
#include "app/ViewControllers/Settings/MainSettingWindowController.h"
#include "foundation/dispatch/DispatchQueue.h"
#include "foundation/store/DBAccessor.h"
#include "sdk/MovariAPIClient.h"

namespace vx {

class QVShortCutManager;

struct SettingsWiring {
  UIScheduler& hub;
  SyncEngine& engine;
  DBAccessor& db;
  MovariAPIClient& client;
  CastingEntry& casting;
  DispatchQueue& mainQueue;
};

SettingsActions makeSettingsActions(const SettingsWiring& parts);

// Reads the user's proxy from the store and applies it to the client; at
// sign-in and after each proxy change.
void applyUserProxy(DBAccessor& db, MovariAPIClient& client);

// Registers the stored (or default) casting shortcut with the casting
// entry's input window as its action; false when the desktop refused it.
bool registerCastingHotKey(QVShortCutManager& shortcuts, CastingEntry& casting);

class PreferencesWindow {
 public:
  using DependenciesFn = std::function<MainSettingDependencies()>;

  PreferencesWindow(DBAccessor& db, SettingsActions actions, DependenciesFn dependencies);
  ~PreferencesWindow();
  PreferencesWindow(const PreferencesWindow&) = delete;
  PreferencesWindow& operator=(const PreferencesWindow&) = delete;

  // Makes the window on the first call (filled from the store), then shows
  // it and brings it to the front.
  void open();
  MainSettingWindowController* window() const { return window_.get(); }

 private:
  DBAccessor& db_;
  SettingsActions actions_;
  DependenciesFn dependencies_;
  std::unique_ptr<MainSettingWindowController> window_;
};

}  // namespace vx
