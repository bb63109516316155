/*
 * Answers session bus calls through two adaptors that share one host object. Each slot first asks
 * the host's admitCaller() and then runs the callback given at construction; the host alone reads
 * the call's bus context and sends the error replies. The host's constructor creates both
 * adaptors, so they are in place before start() exports the object.
 */
#include "app/BusServices.h"

#include <QDBusConnection>
#include <QDBusError>

#include "foundation/base/Log.h"

namespace vx {

MailHandOffService::MailHandOffService(AppBusObject& host, Provider provider)
    : QDBusAbstractAdaptor(&host), host_(host), provider_(std::move(provider)) {}

QVariantMap MailHandOffService::answerFor(const MailPluginData& data) {
  QVariantMap answer;
  // User 0 stands for nobody signed in: the map stays empty, so tokens are not handed out without
  // a user.
  if (data.userID == 0) return answer;
  answer.insert("curUserID", QVariant::fromValue<qlonglong>(data.userID));
  answer.insert("accessToken", QString::fromStdString(data.accessToken));
  answer.insert("refreshToken", QString::fromStdString(data.refreshToken));
  return answer;
}

QVariantMap MailHandOffService::askTheCurUserInfo() {
  // Checked before the provider runs, so a refused caller does not even cause the sign-in data to
  // be fetched. The empty map is not sent: admitCaller() has already answered with an error.
  if (!host_.admitCaller()) return {};
  // The answer is this call's reply: only the asker receives it.
  return answerFor(provider_ ? provider_() : MailPluginData{});
}

AppService::AppService(AppBusObject& host, Opener opener)
    : QDBusAbstractAdaptor(&host), host_(host), opener_(std::move(opener)) {}

void AppService::openURL(const QString& url) {
  if (!host_.admitCaller()) return;
  if (opener_ && !opener_(url.toStdString())) host_.refuseCall("not a link of this application");
}

AppBusObject::AppBusObject(platform::SessionBus& bus, MailHandOffService::Provider provider,
                           AppService::Opener opener)
    : bus_(bus),
      mail_(new MailHandOffService(*this, std::move(provider))),
      app_(new AppService(*this, std::move(opener))) {}

bool AppBusObject::start() {
  bool exported = false;
  if (bus_.isConnected()) {
    // Adaptors: one path, one object, every interface of its adaptors.
    exported = bus_.connection().registerObject(platform::kAppObjectPath, this,
                                                QDBusConnection::ExportAdaptors);
    if (!exported) VXLogError("the application object could not be exported on the session bus");
  }
  QVariantMap announcement;
  announcement.insert("userInfo", QString("test"));
  // Sent whether or not the export worked; the result of start() tells of the export alone.
  bus_.emitSignal(platform::kAppObjectPath, platform::kMailInterface, "answerTheCurUserInfo",
                  {QVariant(announcement)});
  return exported;
}

void AppBusObject::refuseCall(const char* why) {
  if (calledFromDBus()) sendErrorReply(QDBusError::InvalidArgs, QString::fromUtf8(why));
}

bool AppBusObject::admitCaller() {
  // A direct call from inside the process has no bus caller to check and gets no error reply.
  if (!calledFromDBus()) return true;
  if (platform::SessionBus::callerIsSameUser(*this)) return true;
  sendErrorReply(QDBusError::AccessDenied, "not the signed-in user's session");
  return false;
}

}  // namespace vx
