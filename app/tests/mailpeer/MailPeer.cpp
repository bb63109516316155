// vx-app-mail-peer: the application's mail hand-off, alone, for the mail
// plug-in's end-to-end test. It builds the application's hub over a real
// store (in $HOME/.movari), the real service client (the service named by
// MOVARI_SERVICE_URL and its neighbours) and the headless sign-in
// (VX_SIGNIN_ACCOUNT, VX_SIGNIN_PASSWORD_FILE, VX_SIGNIN_ROOT), owns the
// application's bus name on the session bus and exports the application's
// own bus object there: the hand-off answers from the hub's store, exactly
// as in the running application. Windows, the tray, the sync engine,
// notifications and restarts are left out (do-nothing stand-ins).
//
// With --install-mail-plugin it also switches Mail integration on through
// the application's installer (the archive the build installs beside the
// program, or $VX_MAILPLUGIN_ARCHIVE) before signing in.
//
// Output on stdout, one line each: "installed" (after a successful
// install), "exported" (the name is owned and the object exported),
// "signed-in <user id>" (the hub has stored the user and its tokens).
// Failures go to stderr and end the program with a non-zero status. It ends
// (status 0) when its standard input is closed.
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/BusServices.h"
#include "app/HeadlessLoginUi.h"
#include "app/Integration/MailPluginInstall.h"
#include "app/Integration/UserDefaults.h"
#include "app/QtMainQueue.h"
#include "app/ServiceProbe.h"
#include "app/UIScheduler.h"
#include "foundation/base/FileUtils.h"
#include "foundation/dispatch/SerialQueue.h"
#include "platform/SecretStore.h"
#include "platform/qt/RecordingDesktopNotifier.h"
#include "platform/qt/SessionBus.h"
#include "sdk/ServiceConfig.h"

namespace vx {
namespace {

class QuietStatusItem final : public StatusItemControl, private StatusItemView {
 public:
  void showConnecting() override {}
  void startSyncing() override {}
  void finishSyncing() override {}
  void partialSyncing() override {}
  void showPaused() override {}
  void showWarning() override {}
  void showError() override {}
  void stopTrayiconAnimating() override {}
  void setMenuState(StatusMenuState state) override { state_ = state; }
  StatusMenuState menuState() const override { return state_; }
  void setActiveIcon(bool) override {}
  bool hasActiveIcon() const override { return false; }
  void popUpMenu() override {}
  StatusItemView& statusItemView() override { return *this; }

 private:
  void setToolTip(const std::string&) override {}
  StatusMenuState state_ = StatusMenuState::None;
};

class NoAlerts final : public UserAlerts {
 public:
  int32_t run(const AlertText& alert) override {
    std::fprintf(stderr, "alert: %s\n", alert.message.c_str());
    return 0;
  }
};

// A restart or the end of the process ends this program's event loop.
class EndingLifecycle final : public AppLifecycle {
 public:
  bool relaunch(const std::vector<std::string>&, double) override {
    std::fprintf(stderr, "the hub asked for a restart\n");
    QCoreApplication::exit(3);
    return true;
  }
  void terminate() override { QCoreApplication::exit(0); }
};

class NoEngine final : public EngineControl {
 public:
  void startupModules() override {}
  std::string rootPath() const override { return {}; }
  void shutdown() override {}
  void pauseSyncing() override {}
  void resumeSyncing() override {}
};

void say(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

bool installMailPlugin(const std::string& home) {
  UserDefaults defaults(home + "/.movari/mail-peer-defaults.json");
  MailPluginInstall installer(defaults, MailInstallConfig::fromEnvironment());
  if (!installer.setMailIntegration(true)) {
    std::fprintf(stderr, "the mail plug-in could not be installed\n");
    return false;
  }
  say("installed");
  return true;
}

int run(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const bool install = argc > 1 && std::string(argv[1]) == "--install-mail-plugin";
  const std::string home = getUserHomeDir();
  std::error_code ec;
  std::filesystem::create_directories(home + "/.movari", ec);
  if (install && !installMailPlugin(home)) return 2;

  Clock& clock = Clock::system();
  MainQueue mainQueue(clock);
  QtMainQueue qtMainQueue(mainQueue);
  SerialQueue background("com.movari.mailpeer.background", clock);
  DBAccessor db(home + "/.movari/movari.db", SecretStore::shared());
  MovariAPIClient client(ServiceConfig::fromEnvironment(), &mainQueue, clock);
  client.setClientType(4);
  QVLogger logger(home, clock, mainQueue, "mail-peer");
  QuietStatusItem statusItem;
  HeadlessLoginUi loginUi(client, background, mainQueue);
  platform::RecordingDesktopNotifier notifier;
  NoAlerts alerts;
  EndingLifecycle lifecycle;
  NoEngine engine;
  ServiceProbe probe(client, logger);
  UIScheduler* signedInHub = nullptr;
  UISchedulerHooks hooks;
  hooks.signedIn = [&signedInHub](const std::string&) {
    if (signedInHub) say("signed-in " + std::to_string(signedInHub->userInfo().userID));
  };
  UISchedulerOptions options;
  options.arguments = {argv[0]};
  options.homeDir = home;
  options.updateCheckDelay = std::chrono::hours(1);
  UIScheduler hub(UISchedulerParts{db, client, logger, clock, mainQueue, background, statusItem,
                                   loginUi, notifier, alerts, lifecycle, engine, probe},
                  std::move(hooks), std::move(options));
  signedInHub = &hub;

  // The application's own object under its own name, answering from the hub.
  platform::SessionBus bus;
  if (bus.claimName(platform::kAppBusName) != platform::SessionBus::Claim::Owned) {
    std::fprintf(stderr, "the application's bus name is taken or there is no session bus\n");
    return 4;
  }
  AppBusObject busObject(
      bus,
      [&hub] {
        MailPluginData data;
        hub.getMailPluginData(data);
        return data;
      },
      [](const std::string&) { return true; });
  if (!busObject.start()) return 5;
  say("exported");

  // Closing standard input ends the program.
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&input] {
    char buffer[256];
    if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
      input.setEnabled(false);
      QCoreApplication::exit(0);
    }
  });

  hub.start();
  const int status = app.exec();
  hub.close();
  bus.releaseName(platform::kAppBusName);
  background.shutdown();
  mainQueue.clear();
  return status;
}

}  // namespace
}  // namespace vx

int main(int argc, char** argv) { return vx::run(argc, argv); }
