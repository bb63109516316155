#include "platform/DelayedLaunch.h"

#include <errno.h>

#include <charconv>
#include <cmath>

#include "platform/Spawn.h"

namespace vx::platform {

std::string formatDelaySeconds(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  char buf[64];
  // to_chars ignores the C locale, which a desktop application sets from the
  // user's (a "," decimal point would make sleep refuse the value).
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, 6);
  if (ec != std::errc()) return "0.000000";
  return std::string(buf, end);
}

int launchAfterDelay(const std::string& program, const std::vector<std::string>& arguments,
                     double delaySeconds, pid_t& pid) {
  if (program.empty() || program.front() != '/') return EINVAL;
  SpawnRequest req;
  req.argv = {"/bin/sh",
              "-c",
              "sleep \"$1\" && shift && exec \"$@\"",
              "vexadrive-relaunch",
              formatDelaySeconds(delaySeconds),
              program};
  req.argv.insert(req.argv.end(), arguments.begin(), arguments.end());
  req.newSession = true;
  return startProcess(req, pid);
}

}  // namespace vx::platform
