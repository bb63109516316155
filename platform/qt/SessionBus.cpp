/*
 * Wraps a D-Bus connection for claiming names, exporting objects, sending signals and checking who
 * calls. Methods that use the held connection test it first, so without a bus they report failure
 * or do nothing; callerIsSameUser() works on the connection its call came in on.
 */
#include "platform/qt/SessionBus.h"

#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>

namespace vx::platform {

SessionBus::SessionBus() : connection_(QDBusConnection::sessionBus()) {}

SessionBus::SessionBus(QDBusConnection connection) : connection_(std::move(connection)) {}

SessionBus::Claim SessionBus::claimName(const QString& name) {
  if (!connection_.isConnected()) return Claim::NoBus;
  QDBusConnectionInterface* bus = connection_.interface();
  if (!bus) return Claim::NoBus;
  // With these options a name owned elsewhere is refused without a place in the queue, and a name
  // won here cannot be taken over by a later claimant.
  QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
      bus->registerService(name, QDBusConnectionInterface::DontQueueService,
                           QDBusConnectionInterface::DontAllowReplacement);
  if (!reply.isValid()) return Claim::NoBus;
  return reply.value() == QDBusConnectionInterface::ServiceRegistered ? Claim::Owned : Claim::Taken;
}

void SessionBus::releaseName(const QString& name) {
  if (connection_.isConnected()) connection_.unregisterService(name);
}

bool SessionBus::hasOwner(const QString& name) {
  if (!connection_.isConnected() || !connection_.interface()) return false;
  QDBusReply<bool> reply = connection_.interface()->isServiceRegistered(name);
  // False covers both a name without an owner and a bus that gave no valid answer.
  return reply.isValid() && reply.value();
}

bool SessionBus::exportObject(const QString& path, QObject* object) {
  if (!connection_.isConnected()) return false;
  // Only slots and signals marked Q_SCRIPTABLE become visible on the bus.
  return connection_.registerObject(
      path, object,
      QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals);
}

bool SessionBus::exportObject(const QString& path, const QString& interface, QObject* object) {
  if (!connection_.isConnected()) return false;
  return connection_.registerObject(
      path, interface, object,
      QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals);
}

void SessionBus::unexportObject(const QString& path) {
  if (connection_.isConnected()) connection_.unregisterObject(path);
}

bool SessionBus::emitSignal(const QString& path, const QString& interface, const QString& member,
                            const QVariantList& arguments) {
  if (!connection_.isConnected()) return false;
  QDBusMessage message = QDBusMessage::createSignal(path, interface, member);
  message.setArguments(arguments);
  // True means the message was queued for sending, not that anyone received it.
  return connection_.send(message);
}

bool SessionBus::callerIsSameUser(const QDBusContext& context) {
  // Outside a D-Bus call the context has no message or connection to ask.
  if (!context.calledFromDBus()) return false;
  QDBusConnectionInterface* bus = context.connection().interface();
  if (!bus) return false;
  // The user id comes from the bus, looked up by the sender's name, not from the call's arguments;
  // a failed lookup gives false.
  QDBusReply<uint> uid = bus->serviceUid(context.message().service());
  return uid.isValid() && uid.value() == static_cast<uint>(getuid());
}

}  // namespace vx::platform
