/*
 * Sends notifications over D-Bus without waiting for the reply to Notify, and routes the service's
 * signals back to callbacks. The constructor subscribes to the signals and asks for the
 * capabilities, whose reply settles markup_ for later bodies. notify() parks the click callback
 * with its pending call; the reply moves it into clicks_ under the notification's number, where a
 * click or a close takes it out.
 */
#include "platform/qt/FreedesktopNotifier.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace vx::platform {

FreedesktopNotifier::FreedesktopNotifier(QDBusConnection connection, QString appName,
                                         QString desktopEntry, QObject* parent)
    : QObject(parent),
      connection_(std::move(connection)),
      appName_(std::move(appName)),
      desktopEntry_(std::move(desktopEntry)) {
  connection_.connect(kNotificationsService, kNotificationsPath, kNotificationsInterface,
                      "ActionInvoked", this, SLOT(onActionInvoked(uint, QString)));
  connection_.connect(kNotificationsService, kNotificationsPath, kNotificationsInterface,
                      "NotificationClosed", this, SLOT(onNotificationClosed(uint, uint)));
  askCapabilities();
}

void FreedesktopNotifier::setClosedCallback(std::function<void(uint32_t, uint32_t)> callback) {
  closed_ = std::move(callback);
}

void FreedesktopNotifier::askCapabilities() {
  QDBusMessage call = QDBusMessage::createMethodCall(kNotificationsService, kNotificationsPath,
                                                     kNotificationsInterface, "GetCapabilities");
  // The watcher is a child of this object, so it goes with the notifier and its reply handler
  // cannot run afterwards.
  auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call, 5000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<QStringList> reply = *w;
    // On an error markup_ stays true, so bodies go on being escaped.
    if (!reply.isError()) markup_ = reply.value().contains(QStringLiteral("body-markup"));
    w->deleteLater();
  });
}

bool FreedesktopNotifier::notify(const DesktopNotification& notification,
                                 std::function<void()> onClick) {
  if (!connection_.isConnected() || connection_.interface() == nullptr ||
      !connection_.interface()->isServiceRegistered(kNotificationsService)) {
    return false;
  }
  QString body = QString::fromStdString(notification.body);
  if (!notification.subTitle.empty()) {
    body = QString::fromStdString(notification.subTitle) + "\n" + body;
  }
  // Until the service said otherwise, assume it renders markup (the common
  // servers do): an escaped text then never turns into markup.
  if (markup_) body = body.toHtmlEscaped();
  QStringList actions;
  if (onClick) actions << QStringLiteral("default") << QString();
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), desktopEntry_);

  QDBusMessage call = QDBusMessage::createMethodCall(kNotificationsService, kNotificationsPath,
                                                     kNotificationsInterface, "Notify");
  // Order and D-Bus types must match the Notify signature, hence the explicit uint and int: 0
  // replaces no earlier notification, -1 leaves the time-out to the service.
  call << appName_ << uint(0) << QString() << QString::fromStdString(notification.title) << body
       << actions << hints << int(-1);
  auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call, 10000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, onClick = std::move(onClick)](QDBusPendingCallWatcher* w) mutable {
            QDBusPendingReply<uint> reply = *w;
            // The number is known only here, so pendingClicks() counts a notification only after
            // its reply.
            if (!reply.isError() && onClick) clicks_[reply.value()] = std::move(onClick);
            w->deleteLater();
          });
  return true;
}

void FreedesktopNotifier::onActionInvoked(uint id, const QString& actionKey) {
  if (actionKey != QStringLiteral("default")) return;
  auto it = clicks_.find(id);
  if (it == clicks_.end()) return;
  // The entry is gone before the callback runs, so the callback may itself call notify(), and a
  // repeated signal finds nothing.
  auto callback = std::move(it->second);
  clicks_.erase(it);
  if (callback) callback();
}

void FreedesktopNotifier::onNotificationClosed(uint id, uint reason) {
  // The erase does nothing for a number without a callback, but closed_ is told of it all the
  // same.
  clicks_.erase(id);
  if (closed_) closed_(id, reason);
}

}  // namespace vx::platform
