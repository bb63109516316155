// What joins the status item and its menus to the shell:
// - StatusItemAdapter: the status-item controller as the hub drives it;
// - HubMenuActions: the menu actions only the hub (or the casting entry)
//   can carry out;
// - EngineMenuAdapter: pause, resume and "sync now" of the menu on the sync
//   engine, which exists only once the user is signed in.
//
// Threading: main thread. The wrapped objects must outlive the adapters.
#pragma once

#include <functional>
#include <string>

#include "app/CastingEntry.h"
#include "app/StatusItem/StatusItemController.h"
#include "app/StatusItem/StatusMenuActions.h"
#include "app/StatusItemControl.h"
#include "app/SyncEngine.h"
#include "app/UIScheduler.h"

namespace vx {

class QVShortCutManager;

class StatusItemAdapter final : public StatusItemControl {
 public:
  explicit StatusItemAdapter(StatusItemController& item) : item_(item) {}

  void showConnecting() override { item_.showConnecting(); }
  void startSyncing() override { item_.startSyncing(); }
  void finishSyncing() override { item_.finishSyncing(); }
  void partialSyncing() override { item_.partialSyncing(); }
  void showPaused() override { item_.showPaused(); }
  void showWarning() override { item_.showWarning(); }
  void showError() override { item_.showError(); }
  void stopTrayiconAnimating() override { item_.stopTrayiconAnimating(); }
  void setMenuState(StatusMenuState state) override;
  StatusMenuState menuState() const override;
  void setActiveIcon(bool active) override { item_.setHasActiveIcon(active); }
  bool hasActiveIcon() const override { return item_.hasActiveIcon(); }
  void popUpMenu() override { item_.popUpMenu(); }
  StatusItemView& statusItemView() override { return item_.statusItemView(); }

 private:
  StatusItemController& item_;
};

class HubMenuActions final : public StatusMenuActions {
 public:
  HubMenuActions(UIScheduler& hub, CastingEntry& casting, std::function<void()> openPreferences,
                 std::function<std::string()> castrelShortcutText)
      : hub_(hub),
        casting_(casting),
        openPreferences_(std::move(openPreferences)),
        castrelShortcutText_(std::move(castrelShortcutText)) {}
  void openPreferences() override {
    if (openPreferences_) openPreferences_();
  }
  void openCastrelWindow() override { casting_.showInputWindow(); }
  std::string castrelShortcutText() const override {
    return castrelShortcutText_ ? castrelShortcutText_() : std::string();
  }
  void login() override { hub_.login(); }
  void quit() override { hub_.quit(); }

 private:
  UIScheduler& hub_;
  CastingEntry& casting_;
  std::function<void()> openPreferences_;
  std::function<std::string()> castrelShortcutText_;
};

// The casting shortcut as the menu shows it ("Ctrl+F6"), "" when none.
std::string castrelShortcutText(const QVShortCutManager& shortcuts);

class EngineMenuAdapter final : public SyncMenuEngine {
 public:
  explicit EngineMenuAdapter(SyncEngine& engine) : engine_(engine) {}
  bool isPaused() const override;
  // Before the engine runs there is nothing to stop: `paused` runs at once.
  void pause(std::function<void()> paused) override;
  void resume(std::function<void()> resumed) override;
  void revertDiffCheckTime() override;
  std::string rootPath() const override { return engine_.rootPath(); }

 private:
  SyncEngine& engine_;
};

}  // namespace vx
