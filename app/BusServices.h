// The application's two objects on the session bus, both at
// "/com/halvorn/VexaDrive" of the bus name "com.halvorn.VexaDrive":
//
// MailHandOffService, interface "com.halvorn.VexaDrive.Mail": the mail
// plug-in asks askTheCurUserInfo() and gets, as the reply to its own call,
// {"curUserID": x, "accessToken": s, "refreshToken": s}, or an empty map
// when nobody is signed in. start() broadcasts answerTheCurUserInfo once
// with {"userInfo": "test"}: it tells listeners that a new process runs and
// names nobody. No token ever goes into a signal, and callers of another
// user are refused.
//
// AppService, interface "com.halvorn.VexaDrive.App": openURL(s) hands a
// vexadrive: link given to a second start to the running instance.
//
// Threading: main thread (the bus connection's thread).
#pragma once

#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <string>

#include "foundation/records/MailPluginData.h"
#include "platform/qt/SessionBus.h"

namespace vx {

class MailHandOffService final : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.halvorn.VexaDrive.Mail")
 public:
  using Provider = std::function<MailPluginData()>;
  MailHandOffService(platform::SessionBus& bus, Provider provider, QObject* parent = nullptr);

  // Exports the object and broadcasts the start-up announcement.
  bool start();
  // The reply for the data `provider` gives (also used by tests).
  static QVariantMap answerFor(const MailPluginData& data);

 public slots:
  Q_SCRIPTABLE QVariantMap askTheCurUserInfo();

 signals:
  Q_SCRIPTABLE void answerTheCurUserInfo(const QVariantMap& userInfo);

 private:
  platform::SessionBus& bus_;
  Provider provider_;
};

class AppService final : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.halvorn.VexaDrive.App")
 public:
  using Opener = std::function<void(const std::string& url)>;
  AppService(platform::SessionBus& bus, Opener opener, QObject* parent = nullptr);
  bool start();

 public slots:
  Q_SCRIPTABLE void openURL(const QString& url);

 private:
  platform::SessionBus& bus_;
  Opener opener_;
};

}  // namespace vx
