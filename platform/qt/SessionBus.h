// The application's presence on the desktop's session bus (D-Bus).
//
// - claimName(): the well-known name the running application owns; owning
//   it is also the single-instance lock (a second process finds it taken).
//   The name is requested without queueing and without allowing
//   replacement, so a later process never takes it over.
// - exportObject(): publishes a QObject's scriptable slots (marked
//   Q_SCRIPTABLE, interface from its "D-Bus Interface" class info) at a path.
//   A slot's return value is the method reply, which goes to the calling
//   connection only; use it for anything meant for one asker.
// - emitSignal(): a broadcast every bus client may receive: announcements
//   only, never anything secret.
// - callerIsSameUser(): inside an exported slot, whether the calling
//   connection belongs to this process's user (the session bus of a user
//   normally admits no one else; this keeps it so when a bus is shared).
//
// Threading: main thread (the connection's thread) only.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantList>

class QDBusContext;

namespace vx::platform {

inline constexpr const char* kAppBusName = "com.halvorn.VexaDrive";
inline constexpr const char* kAppObjectPath = "/com/halvorn/VexaDrive";
inline constexpr const char* kAppInterface = "com.halvorn.VexaDrive.App";
inline constexpr const char* kMailInterface = "com.halvorn.VexaDrive.Mail";

class SessionBus {
 public:
  enum class Claim { Owned, Taken, NoBus };

  // The session bus of the environment (DBUS_SESSION_BUS_ADDRESS).
  SessionBus();
  // Any connection (tests use a second named connection as a peer).
  explicit SessionBus(QDBusConnection connection);

  bool isConnected() const { return connection_.isConnected(); }
  QDBusConnection& connection() { return connection_; }

  Claim claimName(const QString& name);
  void releaseName(const QString& name);
  // True when `name` has an owner on the bus.
  bool hasOwner(const QString& name);

  // Exports the scriptable slots and signals of `object` at `path`.
  bool exportObject(const QString& path, QObject* object);
  // The same for one interface only, so that several objects can share a
  // path, one interface each.
  bool exportObject(const QString& path, const QString& interface, QObject* object);
  void unexportObject(const QString& path);

  // Broadcasts `interface`.`member` from `path` with `arguments`.
  bool emitSignal(const QString& path, const QString& interface, const QString& member,
                  const QVariantList& arguments);

  // See the header comment; false outside a bus call.
  static bool callerIsSameUser(const QDBusContext& context);

 private:
  QDBusConnection connection_;
};

}  // namespace vx::platform
