// Test program for the tray host tests, in one of two roles:
//
//   vx-tray-probe watcher   owns org.kde.StatusNotifierWatcher on the session
//                           bus with one host registered, as a desktop's
//                           tray does; prints "ready" once it owns the name
//                           and "item of process PID" for each item that
//                           registers
//   vx-tray-probe item      the application's status item (tray icon or
//                           status window) on the display; prints "window"
//                           or "tray" each time the one in use changes
//
// Both run until they are terminated.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QMenu>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "app/StatusItem/TrayOrWindow.h"
#include "platform/qt/QtTrayIcon.h"
#include "platform/qt/TrayHost.h"

namespace {

class Watcher : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)

 public:
  QStringList items() const { return items_; }
  bool hostRegistered() const { return true; }
  int protocolVersion() const { return 0; }

 public Q_SLOTS:
  void RegisterStatusNotifierItem(const QString& service) {
    // An item may name its object path instead of its bus name.
    const QString name = service.startsWith('/') ? message().service() : service;
    items_ << name;
    const uint pid = connection().interface()->servicePid(message().service()).value();
    std::printf("item of process %u\n", pid);
    std::fflush(stdout);
    emit StatusNotifierItemRegistered(name);
  }
  void RegisterStatusNotifierHost(const QString&) {}

 Q_SIGNALS:
  void StatusNotifierItemRegistered(const QString& service);
  void StatusNotifierItemUnregistered(const QString& service);
  void StatusNotifierHostRegistered();

 private:
  QStringList items_;
};

int runWatcher(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Watcher watcher;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.registerObject("/StatusNotifierWatcher", &watcher,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                              QDBusConnection::ExportAllProperties) ||
      !bus.registerService(vx::platform::kStatusNotifierWatcherName)) {
    std::fprintf(stderr, "cannot own the watcher's name\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}

int runItem(int argc, char** argv) {
  QApplication app(argc, argv);
  vx::platform::QtTrayIcon tray;
  vx::TrayOrWindow item(tray);
  QMenu menu;
  menu.addAction("VexaDrive");
  item.setMenu(&menu);
  item.setIcon("tray_syncdone", "tray_syncdone_clicked");
  item.setToolTip("VexaDrive");
  item.show();
  int shown = -1;
  QTimer report;
  QObject::connect(&report, &QTimer::timeout, [&] {
    const int now = item.usingWindow() ? 1 : 0;
    if (now == shown) return;
    shown = now;
    std::printf("%s\n", now ? "window" : "tray");
    std::fflush(stdout);
  });
  report.start(50);
  const int rc = app.exec();
  item.setMenu(nullptr);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "watcher") == 0) return runWatcher(argc, argv);
  if (argc == 2 && std::strcmp(argv[1], "item") == 0) return runItem(argc, argv);
  std::fprintf(stderr, "usage: vx-tray-probe watcher|item\n");
  return 2;
}

#include "tray_probe.moc"
