// The application's object on the session bus: one object at
// "/com/halvorn/VexaDrive" of the bus name "com.halvorn.VexaDrive" that
// carries two interfaces (a D-Bus path holds one object, so both live on
// the same one as adaptors):
//
// "com.halvorn.VexaDrive.Mail" (MailHandOffService): the mail plug-in asks
// askTheCurUserInfo() and gets, as the reply to its own call,
// {"curUserID": x, "accessToken": s, "refreshToken": s}, or an empty map
// when nobody is signed in. start() broadcasts answerTheCurUserInfo once
// with {"userInfo": "test"}: it tells listeners that a new process runs and
// names nobody. No token ever goes into a signal.
//
// "com.halvorn.VexaDrive.App" (AppService): openURL(s) hands a vexadrive:
// link given to a second start to the running instance. A link the opener
// refuses (not of the application's scheme) gets an InvalidArgs error
// reply.
//
// Calls from a connection of another user are refused on both.
//
// Threading: main thread (the bus connection's thread). Ownership: the
// AppBusObject owns its two adaptors; the bus must outlive it.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <string>

#include "foundation/records/MailPluginData.h"
#include "platform/qt/SessionBus.h"

namespace vx {

class AppBusObject;

class MailHandOffService final : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.halvorn.VexaDrive.Mail")
 public:
  using Provider = std::function<MailPluginData()>;
  MailHandOffService(AppBusObject& host, Provider provider);

  // The reply for the data `provider` gives (also used by tests).
  static QVariantMap answerFor(const MailPluginData& data);

 public slots:
  QVariantMap askTheCurUserInfo();

 signals:
  void answerTheCurUserInfo(const QVariantMap& userInfo);

 private:
  AppBusObject& host_;
  Provider provider_;
};

class AppService final : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.halvorn.VexaDrive.App")
 public:
  // False: the link was refused.
  using Opener = std::function<bool(const std::string& url)>;
  AppService(AppBusObject& host, Opener opener);

 public slots:
  void openURL(const QString& url);

 private:
  AppBusObject& host_;
  Opener opener_;
};

// The object the application exports; its adaptors read the calling
// connection through this object's bus context.
class AppBusObject final : public QObject, public QDBusContext {
  Q_OBJECT
 public:
  AppBusObject(platform::SessionBus& bus, MailHandOffService::Provider provider,
               AppService::Opener opener);

  // Exports the object with both interfaces at kAppObjectPath and
  // broadcasts the start-up announcement; false when the path is taken or
  // there is no bus (the announcement is still attempted).
  bool start();

  // Inside a bus call: false when the caller belongs to another user (an
  // error reply is then already sent).
  bool admitCaller();
  // Inside a bus call: answers it with an InvalidArgs error saying `why`.
  void refuseCall(const char* why);

 private:
  platform::SessionBus& bus_;
  MailHandOffService* mail_;  // owned by this object (Qt parent)
  AppService* app_;           // owned by this object (Qt parent)
};

}  // namespace vx
