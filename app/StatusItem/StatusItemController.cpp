/*
 * Turns state calls from other threads into changes of the tray icon that run one after the other
 * on the main queue. States such as paused or error post the end of the animation before their own
 * image, so no later frame covers it. Each animation run has a generation number, and a tick from
 * an older run does nothing. Queued work holds a weak token and is dropped once the controller is
 * gone.
 */
#include "app/StatusItem/StatusItemController.h"

#include <QCursor>

#include "app/StatusItem/StatusTexts.h"

namespace vx {

StatusItemController::StatusItemController(platform::TrayIcon& tray, QVLogger& logger,
                                           DispatchQueue& mainQueue)
    : tray_(tray), logger_(logger), mainQueue_(mainQueue) {
  show(kTrayConnecting);
  tray_.setMenuVisibilityCallback([this](bool open) {
    // Highlighted while the menu is open.
    tray_.setHighlighted(open);
  });
  tray_.show();
}

StatusItemController::~StatusItemController() {
  // The callback captures this controller and the tray outlives it, so it is removed before
  // anything else.
  tray_.setMenuVisibilityCallback({});
  tray_.setMenu(nullptr);
  tray_.hide();
}

void StatusItemController::post(std::function<void()> fn) {
  std::weak_ptr<int> alive = alive_;
  mainQueue_.async([alive, fn = std::move(fn)] {
    // Checked when the work runs, not when it is posted, because the controller may be destroyed
    // in between.
    if (!alive.expired()) fn();
  });
}

void StatusItemController::show(const std::string& image) {
  tray_.setIcon(image, image + kTrayClickedSuffix);
}

void StatusItemController::showConnecting() {
  post([this] { show(kTrayConnecting); });
}

void StatusItemController::startSyncing() { startTrayiconAnimating(); }

void StatusItemController::finishSyncing() {
  stopTrayiconAnimating();
  post([this] {
    show(kTraySyncDone);
    logger_.clearAll();
    logger_.setTooltipText(kTooltipMain, kAllFilesSynced);
  });
}

void StatusItemController::partialSyncing() {
  stopTrayiconAnimating();
  post([this] { show(kTrayWarning); });
}

void StatusItemController::showPaused() {
  stopTrayiconAnimating();
  post([this] { show(kTrayPause); });
}

void StatusItemController::showWarning() {
  stopTrayiconAnimating();
  post([this] { show(kTrayWarning); });
}

void StatusItemController::showError() {
  stopTrayiconAnimating();
  post([this] { show(kTrayError); });
}

void StatusItemController::startTrayiconAnimating() {
  post([this] {
    updateTrayiconImage();  // every start advances one frame
    if (animating_) return;
    animating_ = true;
    frame_ = 0;
    // The run takes a new number: if it gets 1, a stop makes the counter 2 and the tick still
    // waiting with 1 ends itself.
    armAnimation(++animationGeneration_);
  });
}

// Each tick is a single delayed call that arms the next one with the same generation.
void StatusItemController::armAnimation(uint64_t generation) {
  std::weak_ptr<int> alive = alive_;
  mainQueue_.after(kTrayAnimationInterval, [this, alive, generation] {
    if (alive.expired() || generation != animationGeneration_) return;
    updateTrayiconImage();
    armAnimation(generation);
  });
}

void StatusItemController::stopTrayiconAnimating() {
  post([this] {
    animating_ = false;
    ++animationGeneration_;
  });
}

void StatusItemController::updateTrayiconImage() {
  // Flips between 0 and 1, which gives the images tray_syncing0 and tray_syncing1.
  frame_ = (frame_ + 1) & 1;
  show(std::string("tray_syncing") + std::to_string(frame_));
}

void StatusItemController::setMenus(QMenu* notLoggedIn, QMenu* loggedIn) {
  notLoggedIn_ = notLoggedIn;
  loggedIn_ = loggedIn;
  // Applies the current state again so that the tray takes up the new menus.
  setMenuState(menuState_);
}

void StatusItemController::setMenuState(StatusItemMenu state) {
  menuState_ = state;
  switch (state) {
    case StatusItemMenu::None:
      tray_.setMenu(nullptr);
      break;
    case StatusItemMenu::NotLoggedIn:
      tray_.setMenu(notLoggedIn_);
      break;
    case StatusItemMenu::LoggedIn:
      tray_.setMenu(loggedIn_);
      break;
  }
}

void StatusItemController::popUpMenu() {
  QMenu* menu = tray_.menu();
  if (menu == nullptr) return;
  tray_.setHighlighted(true);
  menu->popup(QCursor::pos());
}

}  // namespace vx
