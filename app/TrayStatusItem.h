// The shell's own small status item on a TrayIcon: one image per state,
// the two status menus it is given, and the tooltip view of the logger.
// The full status-item controller (animation, menus, quota) replaces it
// when wired; the hub only sees StatusItemControl.
//
// Threading: main thread only.
#pragma once

#include <QMenu>
#include <QPointer>
#include <string>

#include "app/StatusItemControl.h"
#include "platform/qt/TrayIcon.h"

namespace vx {

class TrayStatusItem final : public StatusItemControl, private StatusItemView {
 public:
  explicit TrayStatusItem(platform::TrayIcon& tray);

  // The two status menus (not owned; may be null).
  void setMenus(QMenu* notLoggedIn, QMenu* loggedIn);

  void showConnecting() override;
  void startSyncing() override;
  void finishSyncing() override;
  void partialSyncing() override;
  void showPaused() override;
  void showWarning() override;
  void showError() override;
  void stopTrayiconAnimating() override;

  void setMenuState(StatusMenuState state) override;
  StatusMenuState menuState() const override { return menuState_; }
  void setActiveIcon(bool active) override;
  bool hasActiveIcon() const override { return tray_.isHighlighted(); }
  void popUpMenu() override;

  StatusItemView& statusItemView() override { return *this; }

  // The state image shown now ("tray_connecting", ...).
  std::string stateIcon() const { return tray_.iconName(); }

 private:
  void setToolTip(const std::string& text) override { tray_.setToolTip(text); }
  void show(const std::string& name);

  platform::TrayIcon& tray_;
  QPointer<QMenu> notLoggedIn_;
  QPointer<QMenu> loggedIn_;
  StatusMenuState menuState_ = StatusMenuState::None;
};

}  // namespace vx
