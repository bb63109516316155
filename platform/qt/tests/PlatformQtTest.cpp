/*
 * Exercises the instance lock on real files, name ownership on a real session bus, and the tray
 * icons with menu signals emitted by hand. The bus and tray tests call app() first and share its
 * single application object; the lock test needs none. Without a session bus address the bus test
 * is skipped, so a run can pass without having checked it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDBusConnection>
#include <QMenu>
#include <filesystem>
#include <memory>

#include "platform/qt/InstanceLock.h"
#include "platform/qt/QtTrayIcon.h"
#include "platform/qt/RecordingTrayIcon.h"
#include "platform/qt/SessionBus.h"

namespace vx::platform {
namespace {

QApplication& app() {
  // QApplication keeps references to argc and argv for its whole life, so they are static rather
  // than locals.
  static int argc = 1;
  static char name[] = "vx_platform_qt_tests";
  static char* argv[] = {name, nullptr};
  // Kept to the end of the process: the icon theme's caches are torn down
  // by the toolkit's own exit handlers, which must find the application.
  static QApplication* instance = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The platform variable has to be set before this; it is set without overwriting, so a
    // platform chosen in the environment wins.
    return new QApplication(argc, argv);
  }();
  return *instance;
}

// Makes a new folder for one test, which removes it itself. mkdtemp fills in the X's in place, so
// the returned string is the real path.
std::string tempDir() {
  std::string t = (std::filesystem::temp_directory_path() / "vx-pqt-XXXXXX").string();
  EXPECT_NE(::mkdtemp(t.data()), nullptr);
  return t;
}

TEST(InstanceLock, OneHolderAtATimeAndTheLockGoesWithItsHolder) {
  const std::string dir = tempDir();
  const std::string path = dir + "/VexaDrive.lock";
  {
    InstanceLock first(path);
    ASSERT_TRUE(first.tryLock());
    EXPECT_TRUE(first.tryLock());  // already held
    // A second object in the same process is refused as well: the lock excludes per holder, not
    // just per process.
    InstanceLock second(path);
    EXPECT_FALSE(second.tryLock());
    EXPECT_FALSE(second.isHeld());
  }
  // Nothing released the lock explicitly; the end of the scope above did.
  InstanceLock third(path);
  EXPECT_TRUE(third.tryLock());
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // A planted link is never followed.
  std::filesystem::create_symlink(dir + "/elsewhere", dir + "/link.lock");
  // The link's target does not exist, so opening through the link with creation would make it; its
  // absence afterwards shows that this did not happen.
  InstanceLock linked(dir + "/link.lock");
  EXPECT_FALSE(linked.tryLock());
  EXPECT_FALSE(std::filesystem::exists(dir + "/elsewhere"));
  std::filesystem::remove_all(dir);
}

TEST(SessionBus, NameIsOwnedOnceAndNeverTakenOver) {
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  app();
  // Separately named connections get their own unique names on the bus, so one process can play
  // two competing clients.
  SessionBus first(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "first"));
  SessionBus second(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "second"));
  const QString name = "com.halvorn.VexaDrive.Test";
  EXPECT_EQ(first.claimName(name), SessionBus::Claim::Owned);
  EXPECT_EQ(second.claimName(name), SessionBus::Claim::Taken);
  EXPECT_TRUE(second.hasOwner(name));
  first.releaseName(name);
  EXPECT_EQ(second.claimName(name), SessionBus::Claim::Owned);
  second.releaseName(name);
  // This drops the name only; the connection itself closes once the last copy, here inside the
  // SessionBus, is gone.
  QDBusConnection::disconnectFromBus("first");
  QDBusConnection::disconnectFromBus("second");

  SessionBus none(QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "none"));
  EXPECT_EQ(none.claimName(name), SessionBus::Claim::NoBus);
  QDBusConnection::disconnectFromBus("none");
}

TEST(TrayIcon, HighlightShowsTheTwinAndMenuStateIsReported) {
  app();
  QtTrayIcon tray;
  tray.setIcon("tray_connecting", "tray_connecting_clicked");
  EXPECT_EQ(tray.iconName(), "tray_connecting");
  EXPECT_FALSE(tray.resolve("tray_connecting").isNull());
  tray.setHighlighted(true);
  EXPECT_TRUE(tray.isHighlighted());
  QMenu menu;
  std::vector<bool> events;
  tray.setMenuVisibilityCallback([&](bool open) { events.push_back(open); });
  tray.setMenu(&menu);
  EXPECT_EQ(tray.menu(), &menu);
  // Emitting the signals directly avoids having to pop up a real menu on the offscreen platform.
  emit menu.aboutToShow();
  emit menu.aboutToHide();
  EXPECT_EQ(events, (std::vector<bool>{true, false}));
  tray.setMenu(nullptr);
  // A removed menu must be disconnected too: the count stays at the two events from before.
  emit menu.aboutToShow();
  EXPECT_EQ(events.size(), 2u);

  RecordingTrayIcon recorded;
  // The recorded line identifies the menu by its object name, so the name is set before setMenu().
  menu.setObjectName("statusMenu");
  recorded.setIcon("tray_error", "tray_error_clicked");
  recorded.setMenu(&menu);
  recorded.setMenu(nullptr);
  EXPECT_EQ(recorded.lines, (std::vector<std::string>{"icon tray_error tray_error_clicked",
                                                      "menu statusMenu", "menu none"}));
}

}  // namespace
}  // namespace vx::platform
