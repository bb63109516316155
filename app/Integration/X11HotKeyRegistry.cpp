#include "app/Integration/X11HotKeyRegistry.h"

#include <QSocketNotifier>
#include <vector>

#include "app/Integration/KeyCodeUtil.h"
#include "foundation/base/Log.h"

// Xlib's macros (Status, None, Bool) clash with Qt's names: included last.
// clang-format off
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
// clang-format on

namespace vx {
namespace {

// Set by the error handler while a grab is checked (main thread only).
bool gGrabFailed = false;

int recordGrabError(Display*, XErrorEvent* event) {
  if (event->error_code == BadAccess || event->error_code == BadValue) gGrabFailed = true;
  return 0;
}

}  // namespace

X11HotKeyRegistry::X11HotKeyRegistry(std::string displayName)
    : displayName_(std::move(displayName)) {}

X11HotKeyRegistry::~X11HotKeyRegistry() {
  notifier_.reset();
  if (display_) {
    for (const auto& [name, g] : grabs_) ungrab(g.keycode, g.mods);
    XCloseDisplay(display_);
  }
}

bool X11HotKeyRegistry::ensureDisplay() {
  if (display_) return true;
  display_ = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str());
  if (!display_) {
    VXLogError("global hot keys need an X11 display; none could be opened");
    return false;
  }
  // The modifier bit that carries Num Lock differs between keymaps.
  if (XModifierKeymap* map = XGetModifierMapping(display_)) {
    KeyCode numLock = XKeysymToKeycode(display_, XK_Num_Lock);
    for (int mod = 0; mod < 8 && numLock != 0; ++mod) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        if (map->modifiermap[mod * map->max_keypermod + k] == numLock) numLockMask_ = 1u << mod;
      }
    }
    XFreeModifiermap(map);
  }
  // A held key then repeats as presses only, with no release in between,
  // so the release below really is the key going up.
  Bool detectable = False;
  XkbSetDetectableAutoRepeat(display_, True, &detectable);
  if (!detectable)
    VXLogError("the X server has no detectable auto-repeat: a held hot key fires again");
  notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, this,
                   [this] { processPendingEvents(); });
  return true;
}

unsigned int X11HotKeyRegistry::lockMasks() const { return LockMask | numLockMask_; }

bool X11HotKeyRegistry::grab(unsigned int keycode, unsigned int mods) {
  const unsigned int locks[] = {0, LockMask, numLockMask_, LockMask | numLockMask_};
  Window root = DefaultRootWindow(display_);
  XSync(display_, False);
  gGrabFailed = false;
  auto previous = XSetErrorHandler(recordGrabError);
  for (unsigned int lock : locks) {
    XGrabKey(display_, static_cast<int>(keycode), mods | lock, root, False, GrabModeAsync,
             GrabModeAsync);
  }
  XSync(display_, False);
  XSetErrorHandler(previous);
  if (gGrabFailed) {
    ungrab(keycode, mods);
    return false;
  }
  return true;
}

void X11HotKeyRegistry::ungrab(unsigned int keycode, unsigned int mods) {
  const unsigned int locks[] = {0, LockMask, numLockMask_, LockMask | numLockMask_};
  Window root = DefaultRootWindow(display_);
  // Ungrabbing a variant we never got (after a failed grab) is harmless.
  auto previous = XSetErrorHandler(recordGrabError);
  for (unsigned int lock : locks)
    XUngrabKey(display_, static_cast<int>(keycode), mods | lock, root);
  XSync(display_, False);
  XSetErrorHandler(previous);
}

bool X11HotKeyRegistry::registerHotKey(const HotKey& hotKey) {
  if (hotKey.keyCode < 0 || hotKey.modifiers <= 0) return true;
  if (!ensureDisplay()) return false;
  unsigned long sym = KeyCodeUtil::keySymForKeyCode(hotKey.keyCode);
  KeyCode keycode = sym ? XKeysymToKeycode(display_, sym) : 0;
  unsigned int mods = KeyCodeUtil::x11ModifiersForFlags(hotKey.modifiers);
  if (keycode == 0 || mods == 0) {
    VXLogError("hot key %d/0x%x has no key on this display", hotKey.keyCode, hotKey.modifiers);
    return false;
  }
  unregisterHotKey(hotKey.name);
  if (!grab(keycode, mods)) {
    VXLogError("hot key %d/0x%x is held by another program", hotKey.keyCode, hotKey.modifiers);
    return false;
  }
  grabs_[hotKey.name] = Grab{keycode, mods, hotKey.action};
  return true;
}

void X11HotKeyRegistry::unregisterHotKey(const std::string& name) {
  auto it = grabs_.find(name);
  if (it == grabs_.end()) return;
  Grab g = it->second;
  grabs_.erase(it);
  // Another name may grab the same combination; keep the X grab then.
  for (const auto& [other, og] : grabs_) {
    if (og.keycode == g.keycode && og.mods == g.mods) return;
  }
  if (display_) ungrab(g.keycode, g.mods);
}

void X11HotKeyRegistry::processPendingEvents() {
  if (!display_) return;
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == KeyRelease) {
      keysDown_.erase(event.xkey.keycode);
      continue;
    }
    if (event.type != KeyPress) continue;
    // A held hot key repeats its press: one press, one action.
    if (keysDown_.count(event.xkey.keycode) != 0) continue;
    unsigned int state = event.xkey.state & ~lockMasks();
    std::vector<std::function<void()>> actions;
    for (const auto& [name, g] : grabs_) {
      if (g.keycode == event.xkey.keycode && g.mods == state && g.action)
        actions.push_back(g.action);
    }
    // The grab that took this press stays active until the key goes up (an
    // ungrab meanwhile does not end it), so its release comes here too.
    if (!actions.empty()) keysDown_.insert(event.xkey.keycode);
    // Actions may register again (changing grabs_), so they run after the scan.
    for (auto& action : actions) action();
  }
}

}  // namespace vx
