// What the sync engine and the tasks need of the application: status changes,
// desktop notifications, network loss, restarts and token refresh.
//
// The engine never sees the application itself, only this interface. The
// application implements it on top of its Qt status item; tests and the
// engine test program plug in a recording implementation.
//
// Threading: every call may come from the engine's queues and must return at
// once, except refreshAccessToken(), which blocks the caller until the token
// pair is refreshed and stored. Implementations do their UI work on their own
// main thread.
#pragma once

#include <cstdint>
#include <string>

namespace vx {

class SyncHub {
 public:
  virtual ~SyncHub() = default;

  // The syncing animation starts.
  virtual void startSyncing() = 0;
  // Everything is synchronised: the all-synchronised state and tooltip.
  virtual void finishSyncing() = 0;
  // Idle, but some items wait as parked tasks: the warning state.
  virtual void partialSyncing() = 0;
  // Refreshes the OAuth token pair and stores it; returns the client's code.
  [[nodiscard]] virtual int32_t refreshAccessToken() = 0;
  // A desktop notification (shown only when the user allows them). A click
  // opens `context`: a web address when it starts with "http", else a path.
  virtual void showDesktopNotify(const std::string& title, const std::string& subTitle,
                                 const std::string& informativeText,
                                 const std::string& context) = 0;
  // The network is gone: the connecting state and the probe loop that
  // restarts the engine once the service answers again.
  virtual void networkNotAvailable() = 0;
  // The root folder is gone: the root-missing state (relink or log out).
  virtual void rootDirMiss() = 0;
  // Relaunches the application with `reason` as its only argument.
  virtual void restartApp(int32_t reason) = 0;
  // Starts the background update check.
  virtual void checkForUpdates() = 0;
  // Re-publishes the root folder to the desktop (bookmarks) after it moved.
  virtual void refreshFinderPlugin() = 0;
  // Queues the network-drive mount; `force` remounts mounted drives.
  virtual void setupForSambaRemountIfNecessary(bool force) = 0;
};

}  // namespace vx
