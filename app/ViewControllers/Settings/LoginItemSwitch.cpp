/*
 * Fills the three callbacks with versions that work on the autostart entry of the running
 * executable. Each call looks up the executable's path and the autostart folder afresh, and an
 * empty path ends in ENOENT or false before an entry is touched.
 */
#include "app/ViewControllers/Settings/LoginItemSwitch.h"

#include <cerrno>

#include "foundation/base/DesktopUtils.h"
#include "foundation/base/Log.h"
#include "platform/Spawn.h"
#include "platform/XdgAutostart.h"

namespace vx {

LoginItemSwitch LoginItemSwitch::forThisApplication() {
  LoginItemSwitch s;
  s.add = [] {
    std::string exe = platform::selfExecutablePath();
    if (exe.empty()) return ENOENT;
    platform::XdgAutostart autostart(platform::XdgAutostart::defaultFolder());
    int rc = autostart.install(kLoginItemEntryName, "VexaDrive", {exe});
    if (rc != 0)
      VXLogError("can't write the autostart entry in %@: errno %d", autostart.folder(), rc);
    return rc;
  };
  s.remove = [] {
    std::string exe = platform::selfExecutablePath();
    if (exe.empty()) return ENOENT;
    platform::XdgAutostart autostart(platform::XdgAutostart::defaultFolder());
    int removed = 0;
    // Asks by executable path and not by entry name as add does. Only rc decides the outcome; the
    // count is not looked at.
    int rc = autostart.removeEntriesFor(exe, removed);
    if (rc != 0)
      VXLogError("can't remove autostart entries in %@: errno %d", autostart.folder(), rc);
    return rc;
  };
  s.exists = [] {
    std::string exe = platform::selfExecutablePath();
    if (exe.empty()) return false;
    platform::XdgAutostart autostart(platform::XdgAutostart::defaultFolder());
    std::vector<std::string> command;
    // An entry of the right name that starts another binary counts as absent, for example after
    // the program was moved.
    return platform::XdgAutostart::readCommand(autostart.entryPath(kLoginItemEntryName), command) &&
           !command.empty() && command.front() == exe;
  };
  return s;
}

}  // namespace vx
