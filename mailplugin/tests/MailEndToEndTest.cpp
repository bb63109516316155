// The mail plug-in end to end, as a user meets it. On the test
// environment's private session bus the application's own mail hand-off
// runs in a program of its own (vx-app-mail-peer: the application's hub
// signed in to the local Movari service, its bus object under its bus
// name); it first switches Mail integration on, so the application's
// installer puts the archive the build installs into the mail host's
// bundle folder. The mail host (this process) then loads the built plug-in
// from there; the plug-in asks the application for the user over the bus;
// the chooser lists that user's files on the service; the chosen file shows
// in the compose window's popover. Screenshot of the popover.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QColumnView>
#include <QDialog>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "mailplugin/host/BundleLoader.h"
#include "mailplugin/host/ComposeWindow.h"
#include "mailplugin/host/HostClasses.h"
#include "mailplugin/host/MailHostSettings.h"
#include "mailplugin/tests/ServiceFixture.h"

namespace vx::mail::test {
namespace {

namespace fs = std::filesystem;

template <typename T>
T* visibleWidget(const std::function<bool(T*)>& match) {
  for (QWidget* w : QApplication::allWidgets()) {
    auto* t = qobject_cast<T*>(w);
    if (t && t->isVisible() && match(t)) return t;
  }
  return nullptr;
}

// The application's hand-off program; its output lines as they arrive.
class VexaDrivePeer {
 public:
  ~VexaDrivePeer() { stop(); }

  void start(const QProcessEnvironment& env) {
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(VX_APP_MAIL_PEER, {"--install-mail-plugin"});
  }
  // Waits for an output line starting with `prefix`; returns it, or "".
  QString waitForLine(const QString& prefix) {
    QString found;
    waitFor([&] {
      while (process_.canReadLine()) {
        const QString line = QString::fromUtf8(process_.readLine()).trimmed();
        lines_.push_back(line);
      }
      for (const auto& l : lines_) {
        if (l.startsWith(prefix)) found = l;
      }
      return !found.isEmpty() || process_.state() == QProcess::NotRunning;
    });
    return found;
  }
  bool running() const { return process_.state() != QProcess::NotRunning; }
  // Closes its standard input, which ends it; its exit status, or -1.
  int stop() {
    if (process_.state() == QProcess::NotRunning) return process_.exitCode();
    process_.closeWriteChannel();
    if (!waitFor([&] { return process_.state() == QProcess::NotRunning; }, 30000)) {
      process_.kill();
      process_.waitForFinished();
      return -1;
    }
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }

 private:
  QProcess process_;
  std::vector<QString> lines_;
};

class MailEndToEnd : public MailServiceFixture {};

TEST_F(MailEndToEnd, TheInstalledPlugInListsAndChoosesTheFilesOfTheUserVexaDriveHandsOver) {
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  ASSERT_NE(service_->putFileAt(userID_, "/Reports/report.pdf", std::string(1536, 'r')), 0);
  ASSERT_NE(service_->putFileAt(userID_, "/notes", "n"), 0);

  char tmpl[] = "/tmp/vx-mail-e2e.XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path base = tmpl;
  const fs::path home = base / "home";
  fs::create_directories(home / "VexaDrive");
  std::ofstream(base / "password") << "pw-alice\n";

  // The mail host's folders, shared by the application's installer and the
  // host; the service reached through the environment by both programs.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  auto setBoth = [&env](const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
    env.insert(QString::fromStdString(name), QString::fromStdString(value));
  };
  setBoth("XDG_DATA_HOME", (base / "data").string());
  setBoth("XDG_CONFIG_HOME", (base / "config").string());
  for (const auto& [name, value] : service_->environment()) setBoth(name, value);
  env.insert("HOME", QString::fromStdString(home.string()));
  env.insert("VX_SIGNIN_ACCOUNT", "alice");
  env.insert("VX_SIGNIN_PASSWORD_FILE", QString::fromStdString((base / "password").string()));
  env.insert("VX_SIGNIN_ROOT", QString::fromStdString((home / "VexaDrive").string()));

  // Another test process on the bus may own the application's name for a
  // moment: the peer then ends at once and is started again.
  std::unique_ptr<VexaDrivePeer> peer;
  QString signedIn;
  for (int attempt = 0; attempt < 40 && signedIn.isEmpty(); ++attempt) {
    if (peer && peer->running()) break;
    if (attempt > 0) QTest::qWait(250);
    peer = std::make_unique<VexaDrivePeer>();
    peer->start(env);
    signedIn = peer->waitForLine("signed-in ");
  }
  ASSERT_EQ(signedIn, QString("signed-in %1").arg(userID_)) << "the application signed in";
  ASSERT_FALSE(peer->waitForLine("installed").isEmpty()) << "the installer put the bundle in place";

  // The mail host starts and loads its bundles, as the installer left them.
  ASSERT_TRUE(mailhost::MailHostSettings::load().bundlesAllowed());
  auto& registry = mailhost::ClassRegistry::shared();
  mailhost::registerHostClasses(registry);
  const auto loaded = mailhost::loadBundles(registry, mailhost::MailHostSettings::bundlesDir());
  ASSERT_EQ(loaded.size(), 1u);
  ASSERT_TRUE(loaded[0].loaded) << loaded[0].error;

  mailhost::ComposeWindow window(registry);
  window.resize(900, 600);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QWidget* item = window.widgetFor("VXToolbarItem");
  ASSERT_NE(item, nullptr);
  QTest::mouseClick(item, Qt::LeftButton);

  // The chooser sheet lists the user's tree: only the tokens the
  // application handed over open it. Tick report.pdf in its folder.
  QDialog* sheet = visibleWidget<QDialog>([&](QDialog* d) { return d->parentWidget() == &window; });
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
  QAbstractItemView* column = nullptr;
  ASSERT_TRUE(waitFor([&] {
    for (auto* c : browser->findChildren<QAbstractItemView*>()) {
      if (c->isVisible() && c->rootIndex() == report.parent()) column = c;
    }
    return column != nullptr;
  }));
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

  // The compose window's item now shows the choice in its popover.
  QTest::mouseClick(item, Qt::LeftButton);
  QLabel* name =
      visibleWidget<QLabel>([](QLabel* l) { return l->text() == QString::fromUtf8("report.pdf"); });
  ASSERT_NE(name, nullptr) << "the chosen file in the compose window's popover";
  EXPECT_NE(visibleWidget<QLabel>([](QLabel* l) { return l->text() == "1.50 KB"; }), nullptr);
  QTest::qWait(200);
  saveScreenshot(name->window(), "mail-e2e-popover");
  name->window()->close();

  EXPECT_EQ(peer->stop(), 0);
  std::error_code ec;
  fs::remove_all(base, ec);
}

}  // namespace
}  // namespace vx::mail::test
