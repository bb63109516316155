// A stand-in for VexaDrive's side of the mail hand-off on the session bus:
// owns "com.halvorn.VexaDrive" on a connection of its own, answers
// askTheCurUserInfo with the user it is given (an empty map for nobody) and
// can send the start-up announcement. Also an impostor: a connection that
// owns nothing and sends an answer-shaped signal with a user in it.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QVariantMap>
#include <atomic>

#include "mailplugin/UserHandOff.h"

namespace vx::mail::test {

class VexaDriveStandIn : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.halvorn.VexaDrive.Mail")
 public:
  explicit VexaDriveStandIn(const QString& connectionName)
      : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)) {}
  ~VexaDriveStandIn() override { stop(); }

  bool start() {
    started_ = bus_.registerObject(kVexaDriveObjectPath, this, QDBusConnection::ExportAllSlots) &&
               bus_.registerService(kVexaDriveBusName);
    return started_;
  }
  void stop() {
    if (!started_) return;
    bus_.unregisterService(kVexaDriveBusName);
    bus_.unregisterObject(kVexaDriveObjectPath);
    started_ = false;
  }
  void setUser(qlonglong id, const QString& access, const QString& refresh) {
    user_ = QVariantMap{{"curUserID", QVariant::fromValue<qlonglong>(id)},
                        {"accessToken", access},
                        {"refreshToken", refresh}};
  }
  void signOut() { user_.clear(); }
  // The start-up announcement: no user in it.
  void announce() { sendSignal(bus_, QVariantMap{{"userInfo", "test"}}); }
  int asked() const { return asked_; }

  static void sendSignal(QDBusConnection& bus, const QVariantMap& info) {
    QDBusMessage m =
        QDBusMessage::createSignal(kVexaDriveObjectPath, kVexaDriveMailInterface, kAnnounceSignal);
    m << info;
    bus.send(m);
  }

 public slots:
  QVariantMap askTheCurUserInfo() {
    ++asked_;
    return user_;
  }

 private:
  QDBusConnection bus_;
  QVariantMap user_;
  std::atomic<int> asked_{0};
  bool started_ = false;
};

}  // namespace vx::mail::test
