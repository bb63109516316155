// Global hot keys on X11: each registered combination is grabbed on the
// root window (XGrabKey) of the display in $DISPLAY, once for every
// combination of the lock modifiers (Caps Lock, Num Lock) so the key works
// whatever locks are on. The registry uses its own Xlib connection, read
// through a socket notifier of the Qt event loop, so it works whatever Qt
// platform plug-in the windows use.
//
// Without an X display (a Wayland session without Xwayland, no $DISPLAY)
// registration fails and logs why; nothing else changes. A combination
// another program holds (BadAccess) fails the same way and leaves no partial
// grab.
//
// A key held down fires its action once: the connection asks the server for
// detectable auto-repeat (a held key repeats as presses only) and a press of
// a key already down is ignored until that key's release.
//
// Threading: main thread (a QCoreApplication must exist); the action runs
// there, from the event loop.
#pragma once

#include <QObject>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/Integration/HotKeyRegistry.h"

class QSocketNotifier;
typedef struct _XDisplay Display;

namespace vx {

class X11HotKeyRegistry : public QObject, public HotKeyRegistry {
 public:
  // `displayName` empty: $DISPLAY. The connection opens at the first
  // registration.
  explicit X11HotKeyRegistry(std::string displayName = {});
  ~X11HotKeyRegistry() override;

  [[nodiscard]] bool registerHotKey(const HotKey& hotKey) override;
  void unregisterHotKey(const std::string& name) override;

  // Reads and handles the events waiting on the connection (the socket
  // notifier calls it; tests may too).
  void processPendingEvents();

 private:
  struct Grab {
    unsigned int keycode = 0;
    unsigned int mods = 0;
    std::function<void()> action;
  };
  bool ensureDisplay();
  bool grab(unsigned int keycode, unsigned int mods);
  void ungrab(unsigned int keycode, unsigned int mods);
  unsigned int lockMasks() const;

  std::string displayName_;
  Display* display_ = nullptr;
  unsigned int numLockMask_ = 0;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::map<std::string, Grab> grabs_;
  // Key codes pressed and not yet released, as this connection saw them.
  std::set<unsigned int> keysDown_;
};

}  // namespace vx
