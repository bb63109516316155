/*
 * Switches the status item between a tray icon and a StatusWindow as tray hosts come and go. The
 * setters for icon, tooltip and menu feed both, while recheck() alone chooses which one is shown.
 * It is driven by show(), by a repeating timer and by the D-Bus watcher, and does nothing while
 * shown_ is false.
 */
#include "app/StatusItem/TrayOrWindow.h"

#include <QDBusConnection>

#include "foundation/base/Log.h"
#include "platform/qt/TrayHost.h"

namespace vx {

TrayOrWindow::TrayOrWindow(platform::QtTrayIcon& tray, std::function<bool()> trayAvailable)
    : tray_(tray),
      trayAvailable_(std::move(trayAvailable)),
      window_(std::make_unique<StatusWindow>()) {
  // A caller's own trayAvailable gets no watcher and is only polled. Without a session bus the
  // default is polled too.
  if (!trayAvailable_) {
    trayAvailable_ = [this] { return desktopHostRuns(); };
    // A StatusNotifierItem host started later is seen at once.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
      watcher_ = std::make_unique<QDBusServiceWatcher>(
          platform::kStatusNotifierWatcherName, bus,
          QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration);
      connect(watcher_.get(), &QDBusServiceWatcher::serviceRegistered, this, [this] { recheck(); });
      connect(watcher_.get(), &QDBusServiceWatcher::serviceUnregistered, this,
              [this] { recheck(); });
    }
  }
  recheckTimer_.setInterval(3000);
  connect(&recheckTimer_, &QTimer::timeout, this, [this] { recheck(); });
}

// More than a query: the first call that finds a host fixes the icon's protocol, so call it only
// when the icon is shown right after. If only an XEmbed tray runs then, trayIsXEmbed_ becomes true
// and a later notifier host is ignored.
bool TrayOrWindow::desktopHostRuns() {
  const bool notifierHost = !trayIsXEmbed_ && platform::statusNotifierHostRuns();
  const bool xembed = platform::xembedTrayRuns();
  if (!trayMade_ && (notifierHost || xembed)) {
    // recheck() shows the tray icon now, and Qt makes it for the protocol
    // whose host runs at this moment.
    trayMade_ = true;
    trayIsXEmbed_ = !notifierHost;
  }
  return notifierHost || xembed;
}

// The window's button lets go of the menu, which is not owned here, before the window is
// destroyed.
TrayOrWindow::~TrayOrWindow() { window_->setMenu(nullptr); }

void TrayOrWindow::refreshWindowIcon() {
  const std::string name = tray_.iconName();
  if (!name.empty()) window_->setStateIcon(tray_.resolve(name));
}

void TrayOrWindow::setIcon(const std::string& iconName, const std::string& alternateName) {
  tray_.setIcon(iconName, alternateName);
  refreshWindowIcon();
}

// Not mirrored, since the window has no highlighted look.
void TrayOrWindow::setHighlighted(bool highlighted) { tray_.setHighlighted(highlighted); }

void TrayOrWindow::setToolTip(const std::string& text) {
  tray_.setToolTip(text);
  window_->setStateText(QString::fromStdString(text));
  // The text's line count changes: the window follows it.
  if (usingWindow_) window_->adjustSize();
}

void TrayOrWindow::setMenu(QMenu* menu) {
  tray_.setMenu(menu);
  window_->setMenu(menu);
}

void TrayOrWindow::show() {
  shown_ = true;
  recheck();
  recheckTimer_.start();
}

void TrayOrWindow::hide() {
  shown_ = false;
  recheckTimer_.stop();
  tray_.hide();
  window_->hide();
}

bool TrayOrWindow::isVisible() const {
  return usingWindow_ ? window_->isVisible() : tray_.isVisible();
}

void TrayOrWindow::setActivatedCallback(std::function<void()> callback) {
  tray_.setActivatedCallback(std::move(callback));
}

void TrayOrWindow::setMenuVisibilityCallback(std::function<void(bool open)> callback) {
  tray_.setMenuVisibilityCallback(std::move(callback));
}

void TrayOrWindow::recheck() {
  // The watcher stays connected after hide(), so its signals can still arrive here and must not
  // bring the item back.
  if (!shown_) return;
  const bool available = trayAvailable_();
  if (available) {
    if (usingWindow_) VXLogInfo("a system tray host appeared: the status item moves to the tray");
    usingWindow_ = false;
    window_->hide();
    // Reached on each timer tick while a host runs, not only on a switch.
    tray_.show();
    return;
  }
  if (!toldWhy_) {
    toldWhy_ = true;
    VXLogInfo(
        "no system tray host runs (neither a StatusNotifierItem host nor an XEmbed tray): the "
        "status item is shown in a window");
  }
  if (usingWindow_) return;
  usingWindow_ = true;
  tray_.hide();
  refreshWindowIcon();
  // setToolTip() does not resize the window while the tray is in use, so its size catches up here.
  window_->adjustSize();
  window_->show();
  window_->raise();
}

}  // namespace vx
