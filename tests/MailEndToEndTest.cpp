// The mail plug-in end to end, as a user meets it: the application's
// installer puts the archive the build installs into the mail host's
// bundle folder; the host loads the built plug-in library; the plug-in asks
// VexaDrive's real hand-off service on the session bus (the test
// environment's private bus) for the signed-in user; its chooser lists that
// user's files on the local Movari service; the chosen file then shows in
// the compose window's popover. Screenshot of the popover.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QColumnView>
#include <QDBusConnection>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/BusServices.h"
#include "app/Integration/MailPluginInstall.h"
#include "app/Integration/UserDefaults.h"
#include "localservice/LocalService.h"
#include "mailplugin/host/BundleLoader.h"
#include "mailplugin/host/ComposeWindow.h"
#include "mailplugin/host/HostClasses.h"
#include "mailplugin/host/MailHostSettings.h"
#include "platform/qt/SessionBus.h"
#include "sdk/MovariAPIClient.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

QApplication& app() {
  static int argc = 1;
  static char name[] = "vx_e2e_tests";
  static char* argv[] = {name, nullptr};
  // Never destroyed: the plug-in's library holds Qt objects until exit.
  static QApplication* a = [] {
    const char* display = std::getenv("DISPLAY");
    ::setenv("QT_QPA_PLATFORM", display && *display ? "xcb" : "offscreen", 1);
    return new QApplication(argc, argv);
  }();
  return *a;
}

bool waitFor(const std::function<bool()>& done, int ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

template <typename T>
T* visible(const std::function<bool(T*)>& match) {
  for (QWidget* w : QApplication::allWidgets()) {
    auto* t = qobject_cast<T*>(w);
    if (t && t->isVisible() && match(t)) return t;
  }
  return nullptr;
}

QString artifactsDir() {
  const char* env = std::getenv("VX_TEST_ARTIFACTS");
  const QString dir = env && *env ? QString::fromLocal8Bit(env)
                                  : QString::fromUtf8(VX_BINARY_DIR) + "/test-artifacts";
  QDir().mkpath(dir);
  return dir;
}

TEST(MailEndToEnd, TheInstalledPlugInChoosesAFileOfTheSignedInUser) {
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  app();
  char tmpl[] = "/tmp/vx-mail-e2e.XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path base = tmpl;
  ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);

  // The service with the user's files; the plug-in reaches it through the
  // environment, as it would reach the real one.
  movari::local::ServiceOptions options;
  movari::local::LocalService service(options);
  ASSERT_TRUE(service.start()) << service.lastError();
  for (const auto& [name, value] : service.environment()) ::setenv(name.c_str(), value.c_str(), 1);
  const int64_t alice = service.addAccount("alice", "pw-alice");
  ASSERT_NE(service.putFileAt(alice, "/Reports/report.pdf", std::string(1536, 'r')), 0);
  ASSERT_NE(service.putFileAt(alice, "/notes", "n"), 0);
  MovariAPIClient login(ServiceConfig::fromEnvironment());
  ASSERT_EQ(login.loginWithName("alice", "pw-alice", "ALL", std::nullopt), kQVSuccess);
  MailPluginData signedIn;
  signedIn.userID = alice;
  signedIn.accessToken = login.accessToken().value_or("");
  signedIn.refreshToken = login.refreshToken().value_or("");

  // VexaDrive's side: its bus name and its hand-off service.
  QDBusConnection appConnection =
      QDBusConnection::connectToBus(QDBusConnection::SessionBus, "vx-e2e-vexadrive");
  ASSERT_TRUE(appConnection.isConnected());
  platform::SessionBus bus(appConnection);
  ASSERT_EQ(bus.claimName(platform::kAppBusName), platform::SessionBus::Claim::Owned);
  int asked = 0;
  MailHandOffService handOff(bus, [&] {
    ++asked;
    return signedIn;
  });
  ASSERT_TRUE(handOff.start());

  // Mail integration switched on: the installer finds the archive the build
  // installs beside the program and unpacks it for the mail host.
  MailInstallConfig install = MailInstallConfig::fromEnvironment();
  install.archivePath = std::string(VX_BINARY_DIR) + "/" + kMailArchiveSubpath;
  UserDefaults defaults((base / "defaults.json").string());
  MailPluginInstall installer(defaults, install);
  ASSERT_TRUE(installer.setMailIntegration(true));

  // The mail host starts and loads its bundles.
  ASSERT_TRUE(mailhost::MailHostSettings::load().bundlesAllowed());
  auto& registry = mailhost::ClassRegistry::shared();
  mailhost::registerHostClasses(registry);
  const auto loaded = mailhost::loadBundles(registry, mailhost::MailHostSettings::bundlesDir());
  ASSERT_EQ(loaded.size(), 1u);
  ASSERT_TRUE(loaded[0].loaded) << loaded[0].error;
  ASSERT_TRUE(waitFor([&] { return asked > 0; })) << "the plug-in asked VexaDrive";

  mailhost::ComposeWindow window(registry);
  window.resize(900, 600);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QWidget* item = window.widgetFor("VXToolbarItem");
  ASSERT_NE(item, nullptr);
  QTest::mouseClick(item, Qt::LeftButton);

  // The chooser sheet lists the user's tree: tick report.pdf in its folder.
  QDialog* sheet = visible<QDialog>([&](QDialog* d) { return d->parentWidget() == &window; });
  ASSERT_NE(sheet, nullptr) << "the chooser sheet";
  auto* browser = sheet->findChild<QColumnView*>();
  ASSERT_NE(browser, nullptr);
  QAbstractItemModel* model = browser->model();
  auto find = [&](const QModelIndex& parent, const QString& name) {
    for (int r = 0; model && r < model->rowCount(parent); ++r) {
      const QModelIndex i = model->index(r, 0, parent);
      if (i.data().toString() == name) return i;
    }
    return QModelIndex();
  };
  ASSERT_TRUE(waitFor([&] { return find({}, "Reports").isValid(); })) << "the listing arrived";
  EXPECT_TRUE(find({}, "notes").isValid()) << "a name without an extension shows no dot";
  browser->setCurrentIndex(find({}, "Reports"));
  const QModelIndex report = find(find({}, "Reports"), "report.pdf");
  ASSERT_TRUE(report.isValid());
  ASSERT_TRUE(waitFor([&] {
    for (auto* column : browser->findChildren<QAbstractItemView*>()) {
      if (column->isVisible() && column->rootIndex() == report.parent()) return true;
    }
    return false;
  }));
  QAbstractItemView* column = nullptr;
  for (auto* c : browser->findChildren<QAbstractItemView*>()) {
    if (c->isVisible() && c->rootIndex() == report.parent()) column = c;
  }
  ASSERT_NE(column, nullptr);
  const QRect row = column->visualRect(report);
  QTest::mouseClick(column->viewport(), Qt::LeftButton, {}, QPoint(row.x() + 8, row.center().y()));
  ASSERT_EQ(report.data(Qt::CheckStateRole).toInt(), Qt::Checked);
  QPushButton* ok = nullptr;
  for (auto* b : sheet->findChildren<QPushButton*>()) {
    if (b->text() == QString::fromUtf8("确定")) ok = b;
  }
  ASSERT_NE(ok, nullptr);
  ASSERT_TRUE(ok->isEnabled());
  ok->click();
  ASSERT_TRUE(waitFor([&] { return !sheet->isVisible(); }));

  // The compose window's item now shows the choice.
  QTest::mouseClick(item, Qt::LeftButton);
  QLabel* name =
      visible<QLabel>([](QLabel* l) { return l->text() == QString::fromUtf8("report.pdf"); });
  ASSERT_NE(name, nullptr) << "the chosen file in the compose window's popover";
  EXPECT_NE(visible<QLabel>([](QLabel* l) { return l->text() == "1.50 KB"; }), nullptr);
  QTest::qWait(200);
  name->window()->grab().save(artifactsDir() + "/mail-e2e-popover.png");
  name->window()->close();

  bus.releaseName(platform::kAppBusName);
  service.stop();
  std::error_code ec;
  fs::remove_all(base, ec);
}

}  // namespace
}  // namespace vx
