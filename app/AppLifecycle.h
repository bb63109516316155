// The process's ways out: ending it, and starting a new one after a delay.
//
// relaunch() starts a helper that outlives this process and, after
// `delaySeconds`, runs this program again with exactly `arguments` (an
// argument vector; nothing passes through shell text). terminate() asks the
// event loop to end; the owner's clean-up runs on the way out. Both return
// at once.
//
// Threading: main thread only.
#pragma once

#include <string>
#include <vector>

namespace vx {

class AppLifecycle {
 public:
  virtual ~AppLifecycle() = default;
  // False when the helper could not be started.
  virtual bool relaunch(const std::vector<std::string>& arguments, double delaySeconds) = 0;
  virtual void terminate() = 0;
};

}  // namespace vx
