// What the status menus need from the hub: the actions only the hub can
// carry out. The hub implements it when it wires the status item.
//
// Threading: every method is called on the main thread.
#pragma once

#include <functional>
#include <string>

namespace vx {

class StatusMenuActions {
 public:
  virtual ~StatusMenuActions() = default;
  // The preferences window (created once, then brought to the front).
  virtual void openPreferences() = 0;
  // The casting entry: the screen-number input window.
  virtual void openCastrelWindow() = 0;
  // The casting hot key as shown beside the menu item ("Ctrl+Alt+K"), or "".
  virtual std::string castrelShortcutText() const = 0;
  // Brings the open sign-in window (wizard or confirmation) to the front.
  virtual void login() = 0;
  // Ends the application.
  virtual void quit() = 0;
};

// What the status menu asks of the sync engine. SyncManagerMenuEngine is
// the application's; the callbacks may run on any thread.
class SyncMenuEngine {
 public:
  virtual ~SyncMenuEngine() = default;
  virtual bool isPaused() const = 0;
  // `paused` runs once syncing has stopped.
  virtual void pause(std::function<void()> paused) = 0;
  // `resumed` runs after syncing restarted (not at all when not paused).
  virtual void resume(std::function<void()> resumed) = 0;
  virtual void revertDiffCheckTime() = 0;
  // The root folder of the signed-in user ("" when none).
  virtual std::string rootPath() const = 0;
};

}  // namespace vx
