#include "mailplugin/UserHandOff.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

#include "foundation/base/Log.h"

namespace vx::mail {

UserAnswer UserAnswer::fromMap(const QVariantMap& map) {
  UserAnswer a;
  if (auto it = map.find("curUserID"); it != map.end()) {
    bool ok = false;
    const qlonglong id = it->toLongLong(&ok);
    a.userID = ok ? static_cast<int64_t>(id) : 0;
  }
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = map.find(key);
    if (it == map.end() || it->typeId() != QMetaType::QString) return std::nullopt;
    return it->toString().toStdString();
  };
  a.accessToken = text("accessToken");
  a.refreshToken = text("refreshToken");
  return a;
}

UserHandOff::UserHandOff(QDBusConnection bus, AnswerHandler onAnswer, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), onAnswer_(std::move(onAnswer)) {}

bool UserHandOff::isVexaDriveRunning() const {
  if (!bus_.isConnected() || !bus_.interface()) return false;
  return bus_.interface()->isServiceRegistered(kVexaDriveBusName).value();
}

void UserHandOff::listenForAnnouncements() {
  if (listening_) return;
  // Naming the service makes the bus library deliver only signals sent by
  // the peer that owns the name at the time.
  listening_ = bus_.connect(kVexaDriveBusName, kVexaDriveObjectPath, kVexaDriveMailInterface,
                            kAnnounceSignal, this, SLOT(onAnnouncement(QVariantMap)));
  if (!listening_) VXLogError("cannot listen for VexaDrive's announcements");
  // The bus library learns of a new owner from the bus; an announcement
  // sent right after the name was taken can arrive before that and be
  // dropped. The name getting an owner says the same thing.
  auto* watcher = new QDBusServiceWatcher(kVexaDriveBusName, bus_,
                                          QDBusServiceWatcher::WatchForRegistration, this);
  connect(watcher, &QDBusServiceWatcher::serviceRegistered, this,
          [this](const QString&) { onAnnouncement({}); });
}

void UserHandOff::ask() {
  ++asked_;
  QDBusMessage question = QDBusMessage::createMethodCall(kVexaDriveBusName, kVexaDriveObjectPath,
                                                         kVexaDriveMailInterface, kAskMethod);
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(question), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusPendingReply<QVariantMap> reply = *w;
    if (reply.isError()) {
      VXLogError("VexaDrive did not answer: %@", reply.error().name().toStdString());
      return;
    }
    onAnswer_(UserAnswer::fromMap(reply.value()));
  });
}

void UserHandOff::onAnnouncement(const QVariantMap&) {
  // The announcement carries no user: whoever was signed in before belongs
  // to a process that is gone. Drop it and ask the new one.
  VXLogInfo("VexaDrive started; asking for the user again");
  onAnswer_(UserAnswer{});
  ask();
}

}  // namespace vx::mail
