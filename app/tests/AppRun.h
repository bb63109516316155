// Runs the real application inside a test process: its store in the
// HubWorld's home, the local service, the headless sign-in, and a stand-in
// program for its restarts. Helpers to reach its menus as a user does and to
// give it a session bus of its own.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "app/Application.h"
#include "app/tests/HubWorld.h"
#include "foundation/dispatch/BackgroundPool.h"
#include "platform/SecretStore.h"
#include "platform/tests/KeyringCalls.h"
#include "platform/tests/PrivateSessionBus.h"

namespace vx::test {

// Without a session bus: the application then keeps its single instance
// with a lock file and shows nothing through services of the shared test
// bus (which it would otherwise start, such as a notification daemon).
// Called before anything of Qt exists.
inline void withoutSessionBus() { unsetenv("DBUS_SESSION_BUS_ADDRESS"); }

// The environment the program reads: the home folder, the service, the
// headless sign-in. The program itself keeps running when its last window
// closes, as main() sets it up.
inline void pointApplicationAt(HubWorld& w) {
  QApplication::setQuitOnLastWindowClosed(false);
  // A seeded sign-in's keyring writes may still run on the keyring's
  // worker, whose first bus connection reads the environment: they end
  // before it changes.
  EXPECT_TRUE(waitForQueuedKeyringCalls());
  setenv("HOME", w.home.c_str(), 1);
  setenv("MOVARI_SERVICE_URL", w.service->baseURL().c_str(), 1);
  setenv("MOVARI_SERVICE_HTTPS_URL", w.service->httpsBaseURL().c_str(), 1);
  setenv("MOVARI_CA_FILE", w.service->caCertPath().c_str(), 1);
  const std::string passwordFile = w.dir.path() + "/password";
  std::ofstream(passwordFile) << kDemoPassword << "\n";
  ::chmod(passwordFile.c_str(), 0600);
  setenv("VX_SIGNIN_ACCOUNT", kDemoAccount, 1);
  setenv("VX_SIGNIN_PASSWORD_FILE", passwordFile.c_str(), 1);
  setenv("VX_SIGNIN_ROOT", w.root.c_str(), 1);
}

// The action named `name` of the top-level menu named `menu`.
inline QAction* menuAction(const char* menu, const char* name) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* m = qobject_cast<QMenu*>(w); m && m->objectName() == menu) {
      return m->findChild<QAction*>(name);
    }
  }
  return nullptr;
}

// Quits through the status menu's own item, as the user does.
inline void quitFromTheMenu() {
  if (QAction* quit = menuAction("statusMenuForAlreadyLogin", "quit")) quit->trigger();
}

struct AppRunOptions {
  // Questions (modal message boxes) are answered with their default button.
  bool answerQuestions = true;
  // See Application: the hub's own wait for its jobs at the end.
  std::optional<std::chrono::milliseconds> hubJobsWait;
  // Called once the application object is gone, before the background
  // pool is ended.
  std::function<void()> afterApplication;
  // The keyring client of the run, made after the test set up its bus
  // (default: the process-wide one, which holds the secrets a HubWorld
  // seeded through it). The run shuts it down at its end; a test that
  // needs a keyring of its own on its own bus passes one here, since an
  // earlier test may have bound the process-wide one to another bus or
  // ended it.
  SecretStore* secrets = nullptr;
};

// Runs the application until it ends (at the latest after 60 s); `step`
// runs every 50 ms of its event loop (also inside a modal alert). Then frees
// it, and ends every job still running on the background pool: one that
// outlived the parts it uses touches freed memory at this point.
// A restart starts the tests' stand-in program, never this test program.
inline void runApplication(const std::function<void()>& step, const AppRunOptions& options = {}) {
  {
    Application app({"VexaDrive"}, VX_RELAUNCH_PROBE, options.hubJobsWait, options.secrets);
    QTimer timer;
    timer.setInterval(50);
    QObject::connect(&timer, &QTimer::timeout, step);
    timer.start();
    QTimer answer;
    answer.setInterval(50);
    QObject::connect(&answer, &QTimer::timeout, [] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        if (box->defaultButton()) box->defaultButton()->click();
      }
    });
    if (options.answerQuestions) answer.start();
    QTimer::singleShot(std::chrono::seconds(60), [] { QApplication::quit(); });
    EXPECT_EQ(app.run(), 0);
  }
  if (options.afterApplication) options.afterApplication();
  BackgroundPool::shared().shutdown();
}

}  // namespace vx::test
