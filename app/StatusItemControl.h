// The status item as the hub drives it: its states, its menu and the view
// whose tooltip the logger keeps. The status-item controller implements it
// (TrayStatusItem is the shell's own small implementation on a TrayIcon).
//
// Threading: main thread only.
#pragma once

#include "foundation/base/StatusItemView.h"

namespace vx {

// Which of the two status menus the item offers, or none (root folder
// missing: a click shows nothing).
enum class StatusMenuState { None, NotLoggedIn, LoggedIn };

class StatusItemControl {
 public:
  virtual ~StatusItemControl() = default;

  virtual void showConnecting() = 0;
  virtual void startSyncing() = 0;
  virtual void finishSyncing() = 0;
  virtual void partialSyncing() = 0;
  virtual void showPaused() = 0;
  virtual void showWarning() = 0;
  virtual void showError() = 0;
  virtual void stopTrayiconAnimating() = 0;

  virtual void setMenuState(StatusMenuState state) = 0;
  virtual StatusMenuState menuState() const = 0;
  // The icon's highlighted look while its menu is open.
  virtual void setActiveIcon(bool active) = 0;
  virtual bool hasActiveIcon() const = 0;
  // Shows the menu of the current state, if any, at the icon.
  virtual void popUpMenu() = 0;

  virtual StatusItemView& statusItemView() = 0;
};

}  // namespace vx
