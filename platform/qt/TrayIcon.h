// The application's icon in the desktop's tray (status notifier area).
//
// Icons are named ("tray_connecting", "tray_syncing_1", ...); each state
// has a highlighted twin, shown while the icon is "active" (its menu open).
// The implementation resolves a name to an image; the names themselves are
// the caller's. A click on the icon runs the activation callback; the menu
// callback reports when the icon's menu opens (true) and closes (false).
//
// Threading: main thread only. The menu is not owned; whoever sets it keeps
// it alive while it is set (or sets nullptr first).
#pragma once

#include <functional>
#include <string>

class QMenu;

namespace vx::platform {

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;

  // The normal image and its highlighted twin (may be empty: the normal one).
  virtual void setIcon(const std::string& iconName, const std::string& alternateName) = 0;
  // Shows the highlighted twin instead of the normal image.
  virtual void setHighlighted(bool highlighted) = 0;
  virtual bool isHighlighted() const = 0;
  virtual std::string iconName() const = 0;
  virtual void setToolTip(const std::string& text) = 0;
  virtual std::string toolTip() const = 0;
  // The menu of the icon; nullptr removes it (a click then shows nothing).
  virtual void setMenu(QMenu* menu) = 0;
  virtual QMenu* menu() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual bool isVisible() const = 0;
  // A click (or activation by keyboard) on the icon.
  virtual void setActivatedCallback(std::function<void()> callback) = 0;
  // The menu opened (true) or closed (false).
  virtual void setMenuVisibilityCallback(std::function<void(bool open)> callback) = 0;
};

}  // namespace vx::platform
