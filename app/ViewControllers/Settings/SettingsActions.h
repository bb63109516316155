// What the preferences window asks of the rest of the application. The
// shell fills these in (the hub's HTTPS switch, log out and selective-sync
// hand-off; the engine's root move and its two setting refreshes; the
// casting entry for the hot key). A missing function is skipped.
//
// Threading: all are called on the main thread. moveRootDir's completion
// may be called on any thread, once; the window hops to the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vx {

struct SettingsActions {
  std::function<void(bool on)> setHttps;
  std::function<void()> logout;
  // Absolute excluded folder paths, each ending in "/".
  std::function<void(std::vector<std::string> excludeDirs)> selectSyncChanged;
  // The new root (absolute, ending in "/") and a completion taking the
  // engine's code (0, kQVRootDirExists, kQVRootDirMoveFailed, ...).
  std::function<void(std::string destination, std::function<void(int32_t)> done)> moveRootDir;
  // Called after the user's settings row was written.
  std::function<void()> updateBandwidthSetting;
  std::function<void()> updateProxySetting;
  // The hot key's target: opens the casting entry.
  std::function<void()> openCastrelWindow;
};

}  // namespace vx
