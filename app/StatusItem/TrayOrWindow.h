// The status item wherever the desktop can show it: the tray icon when a
// tray host runs, else a StatusWindow that carries the same image, tooltip
// and menu. Every TrayIcon call goes to the tray icon and is mirrored in the
// window, so switching loses nothing.
//
// After show(), the tray's availability is looked at again every few
// seconds, and at once when a StatusNotifierItem watcher comes or goes on
// the session bus: when a tray host appears, the window goes and the tray
// icon is used; when it goes away, the window comes back. Why the window is
// shown is logged once per process. The tray icon is first made when a host
// runs (see QtTrayIcon.h): made for an XEmbed tray, it stays one, so from
// then on only an XEmbed tray counts as a host.
//
// Threading: main thread only. Ownership: `tray` must outlive this object;
// the window is owned.
#pragma once

#include <QDBusServiceWatcher>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/StatusItem/StatusWindow.h"
#include "platform/qt/QtTrayIcon.h"

namespace vx {

class TrayOrWindow final : public QObject, public platform::TrayIcon {
 public:
  // `trayAvailable` (default: the desktop's hosts, see TrayHost.h) tells
  // whether a tray host runs now.
  explicit TrayOrWindow(platform::QtTrayIcon& tray, std::function<bool()> trayAvailable = {});
  ~TrayOrWindow() override;

  void setIcon(const std::string& iconName, const std::string& alternateName) override;
  void setHighlighted(bool highlighted) override;
  bool isHighlighted() const override { return tray_.isHighlighted(); }
  std::string iconName() const override { return tray_.iconName(); }
  void setToolTip(const std::string& text) override;
  std::string toolTip() const override { return tray_.toolTip(); }
  void setMenu(QMenu* menu) override;
  QMenu* menu() const override { return tray_.menu(); }
  void show() override;
  void hide() override;
  bool isVisible() const override;
  void setActivatedCallback(std::function<void()> callback) override;
  void setMenuVisibilityCallback(std::function<void(bool open)> callback) override;

  // Looks at the tray's availability now and shows the tray or the window.
  void recheck();
  bool usingWindow() const { return usingWindow_; }
  StatusWindow& window() { return *window_; }

 private:
  void refreshWindowIcon();
  // The default availability: a host the tray icon can use.
  bool desktopHostRuns();

  platform::QtTrayIcon& tray_;
  std::function<bool()> trayAvailable_;
  std::unique_ptr<StatusWindow> window_;
  QTimer recheckTimer_;
  std::unique_ptr<QDBusServiceWatcher> watcher_;
  bool trayMade_ = false;
  bool trayIsXEmbed_ = false;
  bool shown_ = false;
  bool usingWindow_ = false;
  bool toldWhy_ = false;
};

}  // namespace vx
