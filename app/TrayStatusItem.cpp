/*
 * Shows each status as one still picture on the tray icon and hands the tray the menu that fits
 * the current state. The state is remembered here, but the menu to pop up is read back from the
 * tray.
 */
#include "app/TrayStatusItem.h"

#include <QCursor>

namespace vx {

TrayStatusItem::TrayStatusItem(platform::TrayIcon& tray) : tray_(tray) {
  tray_.setMenuVisibilityCallback([this](bool open) {
    // The highlighted look lasts while the menu is open.
    if (!open) setActiveIcon(false);
  });
}

// Applying the state again gives the tray the new menu at once; otherwise it would keep the old
// pointer until the next state change.
void TrayStatusItem::setMenus(QMenu* notLoggedIn, QMenu* loggedIn) {
  notLoggedIn_ = notLoggedIn;
  loggedIn_ = loggedIn;
  setMenuState(menuState_);
}

void TrayStatusItem::show(const std::string& name) { tray_.setIcon(name, name + "_clicked"); }

void TrayStatusItem::showConnecting() { show("tray_connecting"); }
void TrayStatusItem::startSyncing() { show("tray_syncing_1"); }
void TrayStatusItem::finishSyncing() { show("tray_finished"); }
void TrayStatusItem::partialSyncing() { show("tray_partial"); }
void TrayStatusItem::showPaused() { show("tray_paused"); }
// Shares its picture with partialSyncing(), so the icon alone does not tell the two apart.
void TrayStatusItem::showWarning() { show("tray_partial"); }
void TrayStatusItem::showError() { show("tray_error"); }
void TrayStatusItem::stopTrayiconAnimating() {}

void TrayStatusItem::setMenuState(StatusMenuState state) {
  menuState_ = state;
  switch (state) {
    case StatusMenuState::None:
      tray_.setMenu(nullptr);
      break;
    case StatusMenuState::NotLoggedIn:
      tray_.setMenu(notLoggedIn_);
      break;
    case StatusMenuState::LoggedIn:
      tray_.setMenu(loggedIn_);
      break;
  }
}

void TrayStatusItem::setActiveIcon(bool active) { tray_.setHighlighted(active); }

// In state None the tray has no menu, so nothing opens. `popup` returns without waiting for the
// menu to close.
void TrayStatusItem::popUpMenu() {
  QMenu* menu = tray_.menu();
  if (!menu) return;
  menu->popup(QCursor::pos());
}

}  // namespace vx
