// The root-folder-missing panel: its texts, its two buttons, its close
// button, and what the hub does with its end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/ProcessLifecycle.h"
#include "app/RootDirMissWindowController.h"
#include "app/tests/HubWorld.h"
#include "sync/engine/RootMark.h"

namespace vx::test {
namespace {

struct Panel {
  explicit Panel(ScriptedAlerts& alerts, const std::string& rootDir = "/home/u/VexaDrive/") {
    guiApp();
    controller = new RootDirMissWindowController(rootDir, alerts,
                                                 [this](int32_t code) { ended.push_back(code); });
    controller->show();
  }
  ~Panel() {
    if (controller) delete controller.data();
  }
  QPointer<RootDirMissWindowController> controller;
  std::vector<int32_t> ended;
};

TEST(RootDirMissPanel, TextsNameTheLostFolder) {
  ScriptedAlerts alerts;
  Panel p(alerts);
  EXPECT_EQ(p.controller->rootDirMissTitleTextField()->text().toStdString(),
            kRootDirMissTitleString);
  const std::string body = p.controller->rootDirMissBodyTextField()->text().toStdString();
  EXPECT_NE(body.find("移回原来位置：/home/u/VexaDrive/，最后重启Movari"), std::string::npos);
  EXPECT_EQ(body.find("%@"), std::string::npos);

  // A picture of the panel for a look by eye.
  const char* env = std::getenv("VX_TEST_ARTIFACTS");
  const std::string folder = env ? env : std::string(VX_BINARY_DIR) + "/test-artifacts";
  std::filesystem::create_directories(folder);
  p.controller->adjustSize();
  EXPECT_TRUE(p.controller->grab().save(QString::fromStdString(folder + "/root-dir-miss.png")));
}

// Where a part of the panel is cut: outside the panel, narrower than its
// longest unbreakable run of text, or lower than its wrapped text needs at
// its width. Empty when it shows whole.
std::string cutOf(const QWidget& panel, const QWidget& part) {
  const QRect at = part.geometry();
  const std::string name = part.metaObject()->className();
  std::ostringstream out;
  if (!panel.rect().contains(at)) {
    out << name << " at " << at.x() << "," << at.y() << " " << at.width() << "x" << at.height()
        << " lies outside the panel " << panel.width() << "x" << panel.height() << "; ";
  }
  if (at.width() < part.minimumSizeHint().width()) {
    out << name << " is " << at.width() << " wide for " << part.minimumSizeHint().width() << "; ";
  }
  const int needed =
      part.hasHeightForWidth() ? part.heightForWidth(at.width()) : part.sizeHint().height();
  if (at.height() < needed) out << name << " is " << at.height() << " high for " << needed << "; ";
  return out.str();
}

// The panel as the application shows it (at its own size) and as small as
// the user can make it: every line of its texts and both buttons show
// whole, nothing overlaps, and it offers no resizing (which the window
// manager shows as a strip below the buttons). Also with a long folder
// path. Pictures of it are kept for a look by eye.
TEST(RootDirMissPanel, ThePanelShowsItsTextsAndButtonsWhole) {
  const char* env = std::getenv("VX_TEST_ARTIFACTS");
  const std::string folder = env ? env : std::string(VX_BINARY_DIR) + "/test-artifacts";
  std::filesystem::create_directories(folder);
  const std::vector<std::string> roots = {
      "/home/u/VexaDrive/",
      "/home/someone-with-a-long-name/Documents/an-old-disk-mounted-here/VexaDrive/"};
  for (size_t r = 0; r < roots.size(); ++r) {
    SCOPED_TRACE(roots[r]);
    ScriptedAlerts alerts;
    Panel p(alerts, roots[r]);
    RootDirMissWindowController& panel = *p.controller;
    QCoreApplication::processEvents();
    const std::vector<QWidget*> parts = {panel.rootDirMissTitleTextField(),
                                         panel.rootDirMissBodyTextField(), panel.quitButton(),
                                         panel.relinkButton()};
    auto expectWhole = [&](const char* when) {
      QCoreApplication::processEvents();
      for (QWidget* part : parts) EXPECT_EQ(cutOf(panel, *part), "") << when;
      for (size_t i = 0; i < parts.size(); ++i) {
        for (size_t j = i + 1; j < parts.size(); ++j) {
          EXPECT_FALSE(parts[i]->geometry().intersects(parts[j]->geometry()))
              << when << ": " << parts[i]->metaObject()->className() << " overlaps "
              << parts[j]->metaObject()->className();
        }
      }
    };
    expectWhole("as shown");
    EXPECT_TRUE(panel.grab().save(
        QString::fromStdString(folder + "/root-dir-miss-" + std::to_string(r) + ".png")));
    EXPECT_EQ(panel.minimumSize(), panel.maximumSize()) << "the panel can be resized";
    panel.resize(panel.minimumSize());
    expectWhole("made as small as it goes");
    // The way on that needs no folder stays the default.
    EXPECT_TRUE(panel.relinkButton()->isDefault());
  }
}

TEST(RootDirMissPanel, QuitEndsAtOnceWithoutAsking) {
  ScriptedAlerts alerts;
  Panel p(alerts);
  p.controller->quitButton()->click();
  EXPECT_TRUE(alerts.shown.empty());
  EXPECT_EQ(p.ended, std::vector<int32_t>{0});
}

TEST(RootDirMissPanel, LogInAgainAsksFirst) {
  ScriptedAlerts alerts;
  alerts.answers = {0, 1};  // "取消", then "确定"
  Panel p(alerts);
  p.controller->relinkButton()->click();
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(alerts.shown[0].message, kRelinkConfirmTitleString);
  EXPECT_EQ(alerts.shown[0].informativeText, kRelinkConfirmBodyString);
  EXPECT_EQ(alerts.shown[0].defaultButton, "确定");
  EXPECT_EQ(alerts.shown[0].alternateButton, "取消");
  EXPECT_TRUE(p.ended.empty());
  EXPECT_TRUE(p.controller->isVisible());
  p.controller->relinkButton()->click();
  EXPECT_EQ(p.ended, std::vector<int32_t>{1});
}

TEST(RootDirMissPanel, CloseButtonAsksWhetherToQuit) {
  ScriptedAlerts alerts;
  alerts.answers = {0, 1};
  Panel p(alerts);
  p.controller->close();
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(alerts.shown[0].message, kQuitConfirmTitleString);
  EXPECT_TRUE(p.controller->isVisible());
  EXPECT_TRUE(p.ended.empty());
  p.controller->close();
  EXPECT_EQ(p.ended, std::vector<int32_t>{0});
}

TEST(RootDirMissPanel, HubLogsOutOrQuitsAtTheEnd) {
  {
    HubWorld w;
    w.seedSignedIn();
    std::filesystem::remove_all(w.root);
    w.hub->startWithCallback(nullptr);
    ASSERT_TRUE(w.pumpUntil([&] { return bool(w.rootMissEnded); }));
    w.rootMissEnded(1);  // log in again
    EXPECT_TRUE(w.lines.has("relaunch 0 after 3"));
    EXPECT_EQ(w.global("curUserID"), "0");
  }
  {
    HubWorld w;
    w.seedSignedIn();
    std::filesystem::remove_all(w.root);
    w.hub->startWithCallback(nullptr);
    ASSERT_TRUE(w.pumpUntil([&] { return bool(w.rootMissEnded); }));
    w.rootMissEnded(0);  // quit
    EXPECT_TRUE(w.lines.has("terminate"));
    EXPECT_FALSE(w.lines.has("relaunch 0 after 3"));
    EXPECT_EQ(w.global("curUserID"), std::to_string(w.demoID));
  }
}

// "重新登录" from the panel, then "使用以往设置" while the kept folder still
// fails its check (it lost its mark and cannot take one: an immutable
// folder; as another user, a read-only one): the panel comes back, and
// nothing tells the user the computer is connected.
TEST(RootDirMissPanel, SigningInAgainToTheSameUnusableFolderSaysNotConnected) {
  HubWorld w;
  w.hub->startWithCallback(nullptr);
  w.loginUi.finishWizard(w.demoLogin());
  ASSERT_TRUE(w.lines.has("engine start"));
  std::filesystem::remove_all(w.root);
  std::filesystem::create_directories(w.root);
  bool unmarkable = std::system(("chattr +i '" + w.root + "' 2>/dev/null").c_str()) == 0;
  if (!unmarkable && ::getuid() != 0) unmarkable = ::chmod(w.root.c_str(), 0555) == 0;
  if (!unmarkable) GTEST_SKIP() << "cannot make a folder immutable or read-only here";
  struct Undo {
    std::string root;
    ~Undo() {
      (void)std::system(("chattr -i '" + root + "' 2>/dev/null").c_str());
      (void)::chmod(root.c_str(), 0755);
    }
  } undo{w.root};

  w.hub->logout();
  w.hub->close();
  w.drain();
  w.lines.clear();
  w.notifier.entries.clear();
  w.makeHub();
  w.hub->startWithCallback(nullptr);
  ASSERT_TRUE(w.loginUi.isWizardOpen());
  UserLoginInfo keep = w.demoLogin();
  keep.usePreviousSetting = true;
  keep.rootDir.clear();
  w.loginUi.finishWizard(keep);
  ASSERT_TRUE(w.pumpUntil([&] { return w.lines.has("root-missing panel " + w.root); }));
  EXPECT_TRUE(w.lines.has("status error"));
  EXPECT_FALSE(w.lines.has("engine start"));
  for (const auto& shown : w.notifier.entries) {
    EXPECT_NE(shown.notification.title, kQVConnectedMovariTitleString)
        << "told the user syncing has started";
  }
}

// "使用以往设置" reaching the hub while the kept folder's disk is not
// attached (taken away after the wizard's check): nothing is made at its
// path, the engine does not start, the missing-folder panel names it and
// nothing says "connected". The disk back, keeping the settings syncs on
// with that very folder, its mark as it was. The disk is the folder moved
// out of the way and back.
TEST(RootDirMissPanel, KeepingTheSettingsOfAFolderThatIsGoneMakesNothing) {
  namespace fs = std::filesystem;
  HubWorld w;
  w.hub->startWithCallback(nullptr);
  w.loginUi.finishWizard(w.demoLogin());  // the folder chosen: made and marked
  ASSERT_TRUE(w.lines.has("engine start"));
  const std::optional<std::string> mark = readRootMark(w.root);
  ASSERT_TRUE(mark);
  std::ofstream(w.root + "mine.txt") << "the user's";
  const std::string folder = w.root.substr(0, w.root.size() - 1);
  const std::string away = w.dir.path() + "/unplugged";
  auto signInKeeping = [&] {
    w.hub->logout();
    w.hub->close();
    w.drain();
    w.lines.clear();
    w.notifier.entries.clear();
    w.makeHub();
    w.hub->startWithCallback(nullptr);
    ASSERT_TRUE(w.loginUi.isWizardOpen());
    UserLoginInfo keep = w.demoLogin();
    keep.usePreviousSetting = true;
    keep.rootDir.clear();
    w.loginUi.finishWizard(keep);
  };
  auto saidConnected = [&] {
    for (const auto& shown : w.notifier.entries) {
      if (shown.notification.title == kQVConnectedMovariTitleString) return true;
    }
    return false;
  };

  fs::rename(folder, away);
  signInKeeping();
  const bool panel = w.pumpUntil([&] { return w.lines.has("root-missing panel " + w.root); });
  std::error_code ec;
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder, ec))) << "the kept folder was made again";
  EXPECT_FALSE(w.lines.has("engine start"));
  EXPECT_FALSE(saidConnected());
  ASSERT_TRUE(panel);

  fs::rename(away, folder);
  signInKeeping();
  ASSERT_TRUE(w.lines.has("engine start"));
  EXPECT_FALSE(w.lines.has("root-missing panel " + w.root));
  EXPECT_TRUE(w.pumpUntil(saidConnected));
  EXPECT_EQ(readRootMark(w.root), mark);
  EXPECT_EQ(keptRootMark(*w.db, w.demoID), *mark);
  EXPECT_TRUE(fs::exists(w.root + "mine.txt"));
}

// A log-out or shutdown (SIGTERM) ends the program at the first signal while
// the panel is up, although the panel answers a close by asking the user
// (here the question is declined).
TEST(RootDirMissPanel, TheFirstSignalEndsTheProgramWhileThePanelIsUp) {
  ScriptedAlerts alerts;
  Panel p(alerts);
  bool heldUp = false;
  QTimer::singleShot(0, [] { endProgramOnSignal(); });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    heldUp = true;
    QCoreApplication::exit(1);
  });
  guard.start(30000);
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(heldUp) << "the signal did not end the program";
  EXPECT_TRUE(alerts.shown.empty()) << "the user was asked instead";
}

}  // namespace
}  // namespace vx::test
