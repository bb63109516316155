/*
 * Answers whether something on the desktop would show a tray icon, by two independent probes: a
 * blocking query over the session bus and a look at who owns an X selection. Neither probe keeps
 * state, so an answer holds for the moment of the call and the question can be asked again later.
 * Each missing piece on the way, such as no bus, no watcher or no X connection, gives false rather
 * than an error.
 */
#include "platform/qt/TrayHost.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <cstdlib>
#include <memory>
#include <string>

namespace vx::platform {

bool statusNotifierHostRuns() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  // Without this check the call below could make the bus start an activatable service of that
  // name.
  if (!bus.interface()->isServiceRegistered(kStatusNotifierWatcherName).value()) return false;
  QDBusMessage get =
      QDBusMessage::createMethodCall(kStatusNotifierWatcherName, "/StatusNotifierWatcher",
                                     "org.freedesktop.DBus.Properties", "Get");
  get << QString(kStatusNotifierWatcherName) << QString("IsStatusNotifierHostRegistered");
  // A watcher that does not answer in time counts as no host.
  const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  // Properties.Get wraps the value in a variant, hence the double unwrapping; a reply of another
  // type gives an invalid value, which reads as false.
  return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toBool();
}

bool xembedTrayRuns() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return false;
  // The tray of the default screen, the one Qt's XEmbed icon docks into.
  int screen = 0;
  if (const char* display = std::getenv("DISPLAY")) {
    const std::string text(display);
    const size_t dot = text.rfind('.');
    // Only a dot after the last colon separates a screen number: ":0.1" gives 1, ":0" gives 0, and
    // "host.example:0" also gives 0.
    if (dot != std::string::npos && dot > text.rfind(':'))
      screen = std::atoi(text.c_str() + dot + 1);
  }
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  // The 1 means "only if it exists": an atom nobody has interned comes back as none, and the
  // question does not create it.
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(
          connection,
          xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.c_str()),
          nullptr),
      &std::free);
  if (!atom || atom->atom == XCB_ATOM_NONE) return false;
  std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom),
                                    nullptr),
      &std::free);
  return owner && owner->owner != XCB_WINDOW_NONE;
}

}  // namespace vx::platform
