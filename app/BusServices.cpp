#include "app/BusServices.h"

#include <QDBusConnection>
#include <QDBusError>

#include "foundation/base/Log.h"

namespace vx {

MailHandOffService::MailHandOffService(platform::SessionBus& bus, Provider provider,
                                       QObject* parent)
    : QObject(parent), bus_(bus), provider_(std::move(provider)) {}

bool MailHandOffService::start() {
  const bool exported = bus_.exportObject(platform::kAppObjectPath, platform::kMailInterface, this);
  QVariantMap announcement;
  announcement.insert("userInfo", QString("test"));
  bus_.emitSignal(platform::kAppObjectPath, platform::kMailInterface, "answerTheCurUserInfo",
                  {QVariant(announcement)});
  return exported;
}

QVariantMap MailHandOffService::answerFor(const MailPluginData& data) {
  QVariantMap answer;
  if (data.userID == 0) return answer;
  answer.insert("curUserID", QVariant::fromValue<qlonglong>(data.userID));
  answer.insert("accessToken", QString::fromStdString(data.accessToken));
  answer.insert("refreshToken", QString::fromStdString(data.refreshToken));
  return answer;
}

QVariantMap MailHandOffService::askTheCurUserInfo() {
  if (calledFromDBus() && !platform::SessionBus::callerIsSameUser(*this)) {
    sendErrorReply(QDBusError::AccessDenied, "not the signed-in user's session");
    return {};
  }
  // The answer is this call's reply: only the asker receives it.
  return answerFor(provider_ ? provider_() : MailPluginData{});
}

AppService::AppService(platform::SessionBus& bus, Opener opener, QObject* parent)
    : QObject(parent), bus_(bus), opener_(std::move(opener)) {}

bool AppService::start() {
  return bus_.exportObject(platform::kAppObjectPath, platform::kAppInterface, this);
}

void AppService::openURL(const QString& url) {
  if (calledFromDBus() && !platform::SessionBus::callerIsSameUser(*this)) {
    sendErrorReply(QDBusError::AccessDenied, "not the signed-in user's session");
    return;
  }
  if (opener_) opener_(url.toStdString());
}

}  // namespace vx
