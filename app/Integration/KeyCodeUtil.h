// Keyboard helpers of the casting hot key.
//
// The stored hot key keeps the key codes and modifier flags of the original
// desktop client's keyboard events (97 is F6, 0x100000 the command key), so
// a stored preference means the same everywhere. This file translates them:
// to X11 key symbols and modifier masks for the global grab, to Qt keys for
// menus and the recorder, and to the key names the recorder shows.
//
// Modifier mapping on Linux: command -> Control, control -> Super,
// option -> Alt, shift -> Shift. The function-key and caps-lock flags are
// ignored by the grab.
//
// Pure functions of constant tables; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vx {

inline constexpr int32_t kKeyCodeF6 = 97;
inline constexpr int32_t kModifierCapsLock = 0x10000;
inline constexpr int32_t kModifierShift = 0x20000;
inline constexpr int32_t kModifierControl = 0x40000;
inline constexpr int32_t kModifierOption = 0x80000;
inline constexpr int32_t kModifierCommand = 0x100000;
inline constexpr int32_t kModifierFunction = 0x800000;
// The flags that take part in a combination (others are ignored).
inline constexpr int32_t kModifierDeviceIndependentMask =
    kModifierShift | kModifierControl | kModifierOption | kModifierCommand;

class KeyCodeUtil {
 public:
  // "F1".."F12" give the one-character texts U+F704..U+F70F (as UTF-8);
  // any other text is returned unchanged; no text gives "".
  static std::string unicodeForFunctionKey(const std::optional<std::string>& keyName);

  // The name the recorder shows for a key code: "F1".."F19", "Space", else
  // the key's character (upper case, US layout); "" for an unknown code.
  static std::string keyNameForKeyCode(int32_t keyCode);

  // X11 key symbol of a key code (0 when unknown).
  static unsigned long keySymForKeyCode(int32_t keyCode);
  // X11 modifier mask (ShiftMask, ControlMask, Mod1Mask, Mod4Mask) of flags.
  static unsigned int x11ModifiersForFlags(int32_t flags);

  // Qt's key (Qt::Key value) of a key code, 0 when unknown, and back
  // (-1 when the Qt key has no code).
  static int qtKeyForKeyCode(int32_t keyCode);
  static int32_t keyCodeForQtKey(int qtKey);
  // Qt::KeyboardModifiers value of flags, and back.
  static int qtModifiersForFlags(int32_t flags);
  static int32_t flagsForQtModifiers(int qtModifiers);
};

}  // namespace vx
