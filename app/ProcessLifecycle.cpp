/*
 * Starts the program again and ends the running one. relaunch() only launches the helper and
 * leaves this process running; ending it takes a separate terminate().
 */
#include "app/ProcessLifecycle.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <filesystem>

#include "foundation/base/Log.h"
#include "platform/DelayedLaunch.h"

namespace vx {

ProcessLifecycle::ProcessLifecycle(std::string program) : program_(std::move(program)) {
  if (program_.empty()) {
    std::error_code ec;
    // With the error code, a failed read leaves the path empty instead of throwing.
    program_ = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  }
}

bool ProcessLifecycle::relaunch(const std::vector<std::string>& arguments, double delaySeconds) {
  pid_t pid = 0;
  const int rc = platform::launchAfterDelay(program_, arguments, delaySeconds, pid);
  if (rc != 0) VXLogError("relaunch helper failed to start: %d", rc);
  return rc == 0;
}

void ProcessLifecycle::terminate() {
  // Without an application object there is no loop to end, so the call does nothing.
  if (QCoreApplication* app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
  }
}

void endProgramOnSignal() {
  // exit(), not quit(): quit() first asks every window to close and stops
  // when one declines.
  QCoreApplication::exit(0);
}

}  // namespace vx
