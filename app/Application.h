// The running VexaDrive program: builds every part of the application (the
// store, the service client, the logger, the tray item, the sign-in
// windows, the engine, the hub, the bus objects) and runs the launch.
//
// run() returns the process's exit status: 0 after a normal end, also when
// another instance already runs (this one then ends before touching the
// store).
//
// Threading: build and run on the GUI thread, after QApplication.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vx {
class SecretStore;
namespace platform {
class SessionBus;
class InstanceLock;
}  // namespace platform

class Application {
 public:
  // `relaunchProgram`: what a restart starts (default: this program).
  // `hubJobsWait` (tests): how long the hub waits for its own jobs when the
  // process ends, a database recovery's upload included (default: the
  // hub's limits). Whatever still runs after that wait is waited for to its
  // end before any part is freed.
  // `secrets` (tests): the keyring client this run keeps the sign-in with
  // and shuts down at its end; it must outlive the Application (default:
  // the process-wide one, which a process runs the application with once).
  explicit Application(std::vector<std::string> arguments, std::string relaunchProgram = {},
                       std::optional<std::chrono::milliseconds> hubJobsWait = std::nullopt,
                       SecretStore* secrets = nullptr);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  int run();

 private:
  struct Parts;
  std::vector<std::string> arguments_;
  std::string relaunchProgram_;
  std::optional<std::chrono::milliseconds> hubJobsWait_;
  SecretStore& secrets_;
  std::unique_ptr<platform::SessionBus> bus_;
  std::unique_ptr<platform::InstanceLock> lock_;
  std::unique_ptr<Parts> parts_;
};

}  // namespace vx
