// The real application on an X display where no tray host runs (no
// StatusNotifierItem watcher on its session bus, no XEmbed tray on the
// display): its status window carries the status item's image, tooltip and
// menu, follows the status as it changes, and goes when a tray host starts. A screenshot of the
// display with the window and its menu open is kept as a test artefact.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScreen>
#include <QSysInfo>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/StatusItem/StatusTexts.h"
#include "app/StatusItem/StatusWindow.h"
#include "app/tests/AppRun.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

StatusWindow* statusWindow() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* window = dynamic_cast<StatusWindow*>(w)) return window;
  }
  return nullptr;
}

QString artefactPath(const char* name) {
  const char* env = std::getenv("VX_TEST_ARTIFACTS");
  const QString folder = env != nullptr && *env != '\0'
                             ? QString::fromUtf8(env)
                             : QStringLiteral(VX_BINARY_DIR "/test-artifacts");
  QDir().mkpath(folder);
  return folder + "/" + name;
}

// How often the application's log says why it shows the window.
size_t noTrayLogLines(const std::string& home) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(home + "/.movari/Logs", ec)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);)
      n += line.find("no system tray host") != std::string::npos;
  }
  return n;
}

TEST(ApplicationStart, WithoutATrayHostItsWindowCarriesTheStatusItemUntilAHostAppears) {
  if (std::getenv("DISPLAY") == nullptr)
    GTEST_SKIP() << "needs an X display (scripts/with-test-env.sh)";
  // A bus without a tray watcher, whatever other tests run, and the X
  // display itself (an XEmbed tray is an X selection owner).
  PrivateSessionBus privateBus;
  ASSERT_TRUE(privateBus.started());
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  HubWorld w;
  w.hostName = QSysInfo::machineHostName().toStdString();
  w.seedSignedIn();
  pointApplicationAt(w);

  enum class Phase { Window, MenuOpen, HostStarts, Done } phase = Phase::Window;
  QStringList states;
  bool iconShown = false;
  QStringList menuActions;
  QString screenshot;
  QProcess watcher;
  bool windowWent = false;
  QElapsedTimer sinceHost;
  runApplication([&] {
    StatusWindow* window = statusWindow();
    if (window == nullptr || phase == Phase::Done) return;
    QMenu* menu = window->menuButton->menu();
    switch (phase) {
      case Phase::Window:
        if (!window->isVisible()) break;
        if (states.isEmpty() || states.back() != window->stateLabel->text()) {
          states << window->stateLabel->text();
        }
        // Signed in and the first sync done: the window offers the
        // signed-in menu and shows the status item's tooltip.
        if (menu == nullptr || menu->objectName() != "statusMenuForAlreadyLogin" ||
            !window->stateLabel->text().contains(QString::fromUtf8(kAllFilesSynced))) {
          break;
        }
        iconShown = !window->iconLabel->pixmap().isNull();
        for (QAction* a : menu->actions()) {
          if (!a->isSeparator()) menuActions << a->text();
        }
        menu->popup(window->menuButton->mapToGlobal(QPoint(0, window->menuButton->height())));
        phase = Phase::MenuOpen;
        break;
      case Phase::MenuOpen:
        if (!menu->isVisible()) break;
        // What the display shows: the window with its menu open.
        screenshot = artefactPath("app-status-window-without-tray.png");
        QGuiApplication::primaryScreen()->grabWindow(0).save(screenshot);
        menu->hide();
        // A desktop tray starts on the application's bus.
        watcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        watcher.start(VX_TRAY_PROBE, {"watcher"});
        sinceHost.start();
        phase = Phase::HostStarts;
        break;
      case Phase::HostStarts:
        windowWent = !window->isVisible();
        if (windowWent || sinceHost.elapsed() > 15000) {
          phase = Phase::Done;
          quitFromTheMenu();
        }
        break;
      case Phase::Done:
        break;
    }
  });
  watcher.terminate();
  watcher.waitForFinished(5000);

  ASSERT_NE(phase, Phase::Window) << "the application showed no status window";
  EXPECT_TRUE(iconShown);
  // The status menu's own actions, quit among them.
  EXPECT_TRUE(menuActions.contains("退出")) << menuActions.join("|").toStdString();
  // The window followed the status: the tooltip's header first, then the
  // state under it.
  ASSERT_FALSE(states.isEmpty());
  EXPECT_TRUE(states.front().startsWith("Brisova ")) << states.join("|").toStdString();
  EXPECT_EQ(states.back(), states.front().section('\n', 0, 0) + "\n\n" + kAllFilesSynced)
      << states.join("|").toStdString();
  EXPECT_FALSE(screenshot.isEmpty());
  EXPECT_TRUE(windowWent) << "the window stayed after a tray host appeared";
  EXPECT_EQ(noTrayLogLines(w.home), 1u);
}

}  // namespace
}  // namespace vx::test
