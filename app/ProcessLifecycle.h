// AppLifecycle of the running program: relaunch() starts the delayed
// relaunch helper of platform/DelayedLaunch.h on `program` (by default this
// program's own file), terminate() ends the Qt event loop (queued, so a
// request made before the loop runs ends it as soon as it starts).
#pragma once

#include <string>
#include <vector>

#include "app/AppLifecycle.h"

namespace vx {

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
