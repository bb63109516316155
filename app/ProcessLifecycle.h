// AppLifecycle of the running program: relaunch() starts the delayed
// relaunch helper of platform/DelayedLaunch.h on `program` (by default this
// program's own file), terminate() ends the Qt event loop (queued, so a
// request made before the loop runs ends it as soon as it starts).
#pragma once

#include <string>
#include <vector>

#include "app/AppLifecycle.h"

namespace vx {

// What SIGTERM and SIGINT do (main.cpp, on the main thread once the signal
// arrived): end the event loops with status 0, whatever window is open. No
// window is asked first, so none can hold a log-out or shutdown up (the
// missing-folder panel answers a close by asking the user).
void endProgramOnSignal();

class ProcessLifecycle final : public AppLifecycle {
 public:
  // `program`: absolute path of the program to start again; empty: this one.
  explicit ProcessLifecycle(std::string program = {});

  bool relaunch(const std::vector<std::string>& arguments, double delaySeconds) override;
  void terminate() override;

  const std::string& program() const { return program_; }

 private:
  std::string program_;
};

}  // namespace vx
