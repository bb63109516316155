// The status item: the tray icon's state image (connecting, syncing with a
// two-frame animation, all synced, partly synced, paused, error), its
// highlighted twin while the menu is open, the menu of the current sign-in
// state, and the tooltip the logger composes (this is the logger's
// StatusItemView).
//
// The state calls may come from any thread: each hops to the main queue,
// in call order, so a stop of the animation always lands before the state
// that follows it. The animation advances one frame every 0.6 s on the main
// queue's clock; a second start keeps the one running timer (and advances
// one frame). Everything else: main thread.
//
// Ownership: the tray, the logger and the queue must outlive the
// controller; menus are not owned (the StatusMenu that gives them keeps
// them).
#pragma once

#include <QMenu>
#include <QPointer>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/base/QVLogger.h"
#include "foundation/base/StatusItemView.h"
#include "foundation/dispatch/DispatchQueue.h"
#include "platform/qt/TrayIcon.h"

namespace vx {

inline constexpr std::chrono::milliseconds kTrayAnimationInterval{600};

// Which of the two status menus the item offers, or none.
enum class StatusItemMenu { None, NotLoggedIn, LoggedIn };

class StatusItemController : private StatusItemView {
 public:
  StatusItemController(platform::TrayIcon& tray, QVLogger& logger, DispatchQueue& mainQueue);
  ~StatusItemController() override;
  StatusItemController(const StatusItemController&) = delete;
  StatusItemController& operator=(const StatusItemController&) = delete;

  // ---- States (any thread) ----
  void showConnecting();
  void startSyncing();
  void finishSyncing();
  void partialSyncing();
  void showPaused();
  void showWarning();
  void showError();
  void startTrayiconAnimating();
  void stopTrayiconAnimating();

  // ---- Main thread ----
  // Shows the next animation frame (the timer's action).
  void updateTrayiconImage();
  bool isAnimating() const { return animating_; }
  uint64_t curTrayiconAnimateFrame() const { return frame_; }

  // The two menus (not owned; may be null) and which one is offered.
  void setMenus(QMenu* notLoggedIn, QMenu* loggedIn);
  void setMenuState(StatusItemMenu state);
  StatusItemMenu menuState() const { return menuState_; }
  void setHasActiveIcon(bool active) { tray_.setHighlighted(active); }
  bool hasActiveIcon() const { return tray_.isHighlighted(); }
  // Shows the current menu at the pointer (the click on the icon).
  void popUpMenu();

  StatusItemView& statusItemView() { return *this; }
  platform::TrayIcon& statusItem() { return tray_; }

 private:
  void setToolTip(const std::string& text) override { tray_.setToolTip(text); }
  void show(const std::string& image);
  void post(std::function<void()> fn);
  void armAnimation(uint64_t generation);

  platform::TrayIcon& tray_;
  QVLogger& logger_;
  DispatchQueue& mainQueue_;
  // Main-thread state.
  bool animating_ = false;
  uint64_t animationGeneration_ = 0;
  uint64_t frame_ = 0;
  QPointer<QMenu> notLoggedIn_;
  QPointer<QMenu> loggedIn_;
  StatusItemMenu menuState_ = StatusItemMenu::None;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace vx
