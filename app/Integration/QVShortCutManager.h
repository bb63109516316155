// The casting hot key: keeps the shortcut under the preference
// "CastrelShortCuts" ({"keyCode", "modifiers"}, the key codes and flags of
// KeyCodeUtil.h), registers it with the global hot-key registry under the
// name "Castrel" (one registration replaces the previous one), and gives the
// casting menu item its key equivalent. Without a stored shortcut the
// default is F6 with the command flag (Ctrl+F6 on Linux).
//
// A newly recorded shortcut that cannot be registered is not stored: the
// one in use is registered again and stays, and the caller is told (false).
// A failure of the stored shortcut at sign-in is only returned. The menu
// item keeps working either way.
//
// Threading: main thread. Ownership: the preferences and the registry belong
// to the caller and must outlive the manager.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/Integration/HotKeyRegistry.h"
#include "app/Integration/UserDefaults.h"

class QAction;

namespace vx {

inline constexpr const char* kCastrelShortCutsKey = "CastrelShortCuts";
inline constexpr const char* kDemoHotKeyName = "Castrel";

struct KeyCombo {
  int32_t keyCode = 0;
  int32_t modifiers = 0;
  bool operator==(const KeyCombo&) const = default;
};

// A menu key equivalent: the key text (a function-key character for F1..F12)
// and the modifier mask, as the stored flags describe it.
struct KeyEquivalent {
  std::string key;
  int32_t modifierMask = 0;
};

class QVShortCutManager {
 public:
  QVShortCutManager(UserDefaults& defaults, HotKeyRegistry& registry);

  // The process's manager on the standard preferences and an X11 registry.
  static QVShortCutManager& sharedManager();

  // F6 with the command flag.
  static KeyCombo demoKeyCombo();
  // The stored shortcut, or the default when none (or a malformed one) is
  // stored.
  KeyCombo storedOrDefaultCombo() const;

  // Registers the stored (or default) shortcut with `target` as its action.
  [[nodiscard]] bool registerDefaultDemoHotKeystroke(std::function<void()> target);
  // Registers the shortcut and, when that worked, stores it (written to
  // disk at once). False when it was refused: the previous shortcut is then
  // registered and stored as before.
  [[nodiscard]] bool registerDemoHotKeystroke(std::function<void()> target, int32_t keyCode,
                                              int32_t modifiers);

  // The key equivalent of the casting menu item: from the stored shortcut
  // (function-key flag dropped, key name through
  // KeyCodeUtil::unicodeForFunctionKey, a character key in lower case
  // unless shift is in the flags), else the F6 character with the command
  // mask.
  KeyEquivalent keyEquivalentForCastrelMenuItem() const;
  // Shows that shortcut on the menu item (as its Qt shortcut).
  void setKeyEquivalentForCastrelMenuItem(QAction& item) const;

 private:
  bool registerCombo(std::function<void()> target, KeyCombo combo);

  UserDefaults& defaults_;
  HotKeyRegistry& registry_;
};

}  // namespace vx
