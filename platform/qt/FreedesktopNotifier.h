// DesktopNotifier over the desktop's notification service
// (org.freedesktop.Notifications on the session bus).
//
// Each notification is sent with the application's name, its title as the
// summary, the subtitle (when given) as the first line of the body, the
// "default" action when a click callback is given, and the desktop-entry
// hint. Texts are plain: when the service renders body markup, "&", "<" and
// ">" are escaped (the capabilities are asked once, without waiting; until
// they arrive the body is escaped). The call is asynchronous: the notification's number
// arrives with the reply, and an "ActionInvoked" for that number runs the
// click callback once; "NotificationClosed" forgets it (a time-out is
// reported to the closed callback, when set, with reason 1).
//
// notify() reports false when no session bus is connected or nobody owns
// the service's name; otherwise true (the service may still refuse later,
// which is logged by nobody and shows nothing).
//
// Threading: main thread (the connection's thread) only.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>

#include "platform/qt/DesktopNotifier.h"

namespace vx::platform {

inline constexpr const char* kNotificationsService = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
inline constexpr const char* kNotificationsInterface = "org.freedesktop.Notifications";

class FreedesktopNotifier final : public QObject, public DesktopNotifier {
  Q_OBJECT

 public:
  // `appName` is the name shown by the service; `desktopEntry` the
  // application's .desktop file name without the suffix.
  explicit FreedesktopNotifier(QDBusConnection connection = QDBusConnection::sessionBus(),
                               QString appName = QStringLiteral("VexaDrive"),
                               QString desktopEntry = QStringLiteral("com.halvorn.VexaDrive"),
                               QObject* parent = nullptr);

  bool notify(const DesktopNotification& notification, std::function<void()> onClick) override;

  // Called with the notification's number and the service's reason when one
  // closes (1 expired, 2 dismissed, 3 closed by a call, 4 other).
  void setClosedCallback(std::function<void(uint32_t id, uint32_t reason)> callback);

  // Notifications whose click callback is still waiting.
  size_t pendingClicks() const { return clicks_.size(); }

 private Q_SLOTS:
  void onActionInvoked(uint id, const QString& actionKey);
  void onNotificationClosed(uint id, uint reason);

 private:
  void askCapabilities();

  QDBusConnection connection_;
  QString appName_;
  QString desktopEntry_;
  bool markup_ = true;  // the service renders body markup
  std::map<uint32_t, std::function<void()>> clicks_;
  std::function<void(uint32_t, uint32_t)> closed_;
};

}  // namespace vx::platform
