// VexaDrive: the tray application that keeps a folder in two-way sync with
// the user's Movari storage.
//
//   VexaDrive [reason] [vexadrive:link...]
//   VexaDrive --command NAME PATH...
//   VexaDrive --help | -h
//
// A restart passes its reason code as the only argument; the desktop's URL
// handler passes vexadrive: links. --command hands a file-manager command to
// the running instance and ends (see app/FileManagerCommand.h); --help prints
// the usage and ends, before anything of Qt exists, so it needs no display;
// so does an option it does not know, which ends with the usage and exit
// status 2.
// SIGTERM and SIGINT end the program through its normal clean-up, whatever
// window is open (no window can hold the end up).
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/CommandLineUsage.h"
#include "app/FileManagerCommand.h"
#include "app/ProcessLifecycle.h"
#include "platform/qt/QtTranslations.h"

namespace {

int gSignalPipe[2] = {-1, -1};

void onSignal(int) {
  const char c = 1;
  // Only async-signal-safe work here: the event loop reads the byte.
  [[maybe_unused]] auto n = write(gSignalPipe[1], &c, 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == vx::kCommandOption) {
    // A client of the running instance: no display, no window, no store.
    QCoreApplication client(argc, argv);
    return vx::runFileManagerCommand(std::vector<std::string>(argv + 2, argv + argc));
  }
  std::string error;
  switch (vx::checkStartArguments(std::vector<std::string>(argv + 1, argv + argc), error)) {
    case vx::StartArguments::Help:
      vx::printUsage(stdout);
      return 0;
    case vx::StartArguments::UsageError:
      std::fprintf(stderr, "%s\n", error.c_str());
      vx::printUsage(stderr);
      return 2;
    case vx::StartArguments::Start:
      break;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("VexaDrive");
  QApplication::setDesktopFileName("vexadrive");
  QApplication::setQuitOnLastWindowClosed(false);
  // Qt's own dialog texts in Chinese, like the application's.
  if (!vx::platform::installQtTranslations()) {
    std::fprintf(stderr, "Qt's Chinese translation (qtbase_zh_CN.qm) is missing\n");
  }

  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) == 0) {
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
      char c;
      [[maybe_unused]] auto n = read(gSignalPipe[0], &c, 1);
      vx::endProgramOnSignal();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
  }

  std::vector<std::string> arguments(argv, argv + argc);
  vx::Application application(std::move(arguments));
  return application.run();
}
