// Start at login through the XDG autostart entry of this executable (the
// same entry foundation's addAppAsLoginItem writes), with the outcome
// reported so the preferences only record a change that happened.
//
// Threading: any thread; blocks on file I/O.
#pragma once

#include <functional>
#include <string>

namespace vx {

struct LoginItemSwitch {
  // 0 on success, else an errno value.
  std::function<int()> add;
  std::function<int()> remove;
  // Whether the entry is there now (the switch shows this, not the stored
  // setting, so it never claims a start at login that will not happen).
  // Empty: the stored setting is shown.
  std::function<bool()> exists;

  // The real entry in $XDG_CONFIG_HOME/autostart for this executable.
  static LoginItemSwitch forThisApplication();
};

}  // namespace vx
