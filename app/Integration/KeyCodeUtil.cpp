/*
 * Translates stored key codes and modifier flags to X11 and Qt values, and Qt values back to
 * stored ones. Key lookups search one constant table: rowForCode() finds the row and the caller
 * picks its column, while the way back searches the Qt column, so a new row serves both
 * directions. Modifiers skip the table and are mapped bit by bit. Nothing here is mutable, so
 * calls may come in any order.
 */
#include "app/Integration/KeyCodeUtil.h"

#include <QtCore/qnamespace.h>
#include <X11/X.h>
#include <X11/keysym.h>

#include <array>
#include <string_view>

namespace vx {
namespace {

// One key in its four forms. Codes and Qt keys must stay unique, since both searches stop at the
// first match.
struct KeyRow {
  int32_t code;
  // Letters carry the unshifted symbol (XK_a, not XK_A); Shift travels in the modifier mask.
  unsigned long keySym;
  int qtKey;
  std::string_view name;
};

// The keys a hot key can use: letters, digits, punctuation of the US layout,
// the editing and arrow keys and F1..F20.
constexpr std::array kKeys = {
    KeyRow{0x00, XK_a, Qt::Key_A, "A"},
    KeyRow{0x01, XK_s, Qt::Key_S, "S"},
    KeyRow{0x02, XK_d, Qt::Key_D, "D"},
    KeyRow{0x03, XK_f, Qt::Key_F, "F"},
    KeyRow{0x04, XK_h, Qt::Key_H, "H"},
    KeyRow{0x05, XK_g, Qt::Key_G, "G"},
    KeyRow{0x06, XK_z, Qt::Key_Z, "Z"},
    KeyRow{0x07, XK_x, Qt::Key_X, "X"},
    KeyRow{0x08, XK_c, Qt::Key_C, "C"},
    KeyRow{0x09, XK_v, Qt::Key_V, "V"},
    KeyRow{0x0B, XK_b, Qt::Key_B, "B"},
    KeyRow{0x0C, XK_q, Qt::Key_Q, "Q"},
    KeyRow{0x0D, XK_w, Qt::Key_W, "W"},
    KeyRow{0x0E, XK_e, Qt::Key_E, "E"},
    KeyRow{0x0F, XK_r, Qt::Key_R, "R"},
    KeyRow{0x10, XK_y, Qt::Key_Y, "Y"},
    KeyRow{0x11, XK_t, Qt::Key_T, "T"},
    KeyRow{0x12, XK_1, Qt::Key_1, "1"},
    KeyRow{0x13, XK_2, Qt::Key_2, "2"},
    KeyRow{0x14, XK_3, Qt::Key_3, "3"},
    KeyRow{0x15, XK_4, Qt::Key_4, "4"},
    KeyRow{0x16, XK_6, Qt::Key_6, "6"},
    KeyRow{0x17, XK_5, Qt::Key_5, "5"},
    KeyRow{0x18, XK_equal, Qt::Key_Equal, "="},
    KeyRow{0x19, XK_9, Qt::Key_9, "9"},
    KeyRow{0x1A, XK_7, Qt::Key_7, "7"},
    KeyRow{0x1B, XK_minus, Qt::Key_Minus, "-"},
    KeyRow{0x1C, XK_8, Qt::Key_8, "8"},
    KeyRow{0x1D, XK_0, Qt::Key_0, "0"},
    KeyRow{0x1E, XK_bracketright, Qt::Key_BracketRight, "]"},
    KeyRow{0x1F, XK_o, Qt::Key_O, "O"},
    KeyRow{0x20, XK_u, Qt::Key_U, "U"},
    KeyRow{0x21, XK_bracketleft, Qt::Key_BracketLeft, "["},
    KeyRow{0x22, XK_i, Qt::Key_I, "I"},
    KeyRow{0x23, XK_p, Qt::Key_P, "P"},
    KeyRow{0x24, XK_Return, Qt::Key_Return, "Return"},
    KeyRow{0x25, XK_l, Qt::Key_L, "L"},
    KeyRow{0x26, XK_j, Qt::Key_J, "J"},
    KeyRow{0x27, XK_apostrophe, Qt::Key_Apostrophe, "'"},
    KeyRow{0x28, XK_k, Qt::Key_K, "K"},
    KeyRow{0x29, XK_semicolon, Qt::Key_Semicolon, ";"},
    KeyRow{0x2A, XK_backslash, Qt::Key_Backslash, "\\"},
    KeyRow{0x2B, XK_comma, Qt::Key_Comma, ","},
    KeyRow{0x2C, XK_slash, Qt::Key_Slash, "/"},
    KeyRow{0x2D, XK_n, Qt::Key_N, "N"},
    KeyRow{0x2E, XK_m, Qt::Key_M, "M"},
    KeyRow{0x2F, XK_period, Qt::Key_Period, "."},
    KeyRow{0x30, XK_Tab, Qt::Key_Tab, "Tab"},
    KeyRow{0x31, XK_space, Qt::Key_Space, "Space"},
    KeyRow{0x32, XK_grave, Qt::Key_QuoteLeft, "`"},
    KeyRow{0x33, XK_BackSpace, Qt::Key_Backspace, "Delete"},
    KeyRow{0x35, XK_Escape, Qt::Key_Escape, "Escape"},
    KeyRow{0x40, XK_F17, Qt::Key_F17, "F17"},
    KeyRow{0x4F, XK_F18, Qt::Key_F18, "F18"},
    KeyRow{0x50, XK_F19, Qt::Key_F19, "F19"},
    KeyRow{0x5A, XK_F20, Qt::Key_F20, "F20"},
    KeyRow{0x60, XK_F5, Qt::Key_F5, "F5"},
    KeyRow{0x61, XK_F6, Qt::Key_F6, "F6"},
    KeyRow{0x62, XK_F7, Qt::Key_F7, "F7"},
    KeyRow{0x63, XK_F3, Qt::Key_F3, "F3"},
    KeyRow{0x64, XK_F8, Qt::Key_F8, "F8"},
    KeyRow{0x65, XK_F9, Qt::Key_F9, "F9"},
    KeyRow{0x67, XK_F11, Qt::Key_F11, "F11"},
    KeyRow{0x69, XK_F13, Qt::Key_F13, "F13"},
    KeyRow{0x6A, XK_F16, Qt::Key_F16, "F16"},
    KeyRow{0x6B, XK_F14, Qt::Key_F14, "F14"},
    KeyRow{0x6D, XK_F10, Qt::Key_F10, "F10"},
    KeyRow{0x6F, XK_F12, Qt::Key_F12, "F12"},
    KeyRow{0x71, XK_F15, Qt::Key_F15, "F15"},
    KeyRow{0x72, XK_Help, Qt::Key_Help, "Help"},
    KeyRow{0x73, XK_Home, Qt::Key_Home, "Home"},
    KeyRow{0x74, XK_Page_Up, Qt::Key_PageUp, "PageUp"},
    KeyRow{0x75, XK_Delete, Qt::Key_Delete, "ForwardDelete"},
    KeyRow{0x76, XK_F4, Qt::Key_F4, "F4"},
    KeyRow{0x77, XK_End, Qt::Key_End, "End"},
    KeyRow{0x78, XK_F2, Qt::Key_F2, "F2"},
    KeyRow{0x79, XK_Page_Down, Qt::Key_PageDown, "PageDown"},
    KeyRow{0x7A, XK_F1, Qt::Key_F1, "F1"},
    KeyRow{0x7B, XK_Left, Qt::Key_Left, "Left"},
    KeyRow{0x7C, XK_Right, Qt::Key_Right, "Right"},
    KeyRow{0x7D, XK_Down, Qt::Key_Down, "Down"},
    KeyRow{0x7E, XK_Up, Qt::Key_Up, "Up"},
};

// Searches by value because the codes have gaps (0x0A and 0x34 have no row) and can't serve as an
// index. The row lies in static storage, so the pointer stays valid; callers turn nullptr into
// their own "unknown" value.
const KeyRow* rowForCode(int32_t code) {
  for (const auto& row : kKeys) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

// UTF-8 of a code point of the Basic Multilingual Plane.
std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // Three bytes: U+F708 ("F5") splits into F, 1C and 08 and gives EF 9C 88. A code point above
    // 0xFFFF would not fit this form.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

}  // namespace

std::string KeyCodeUtil::unicodeForFunctionKey(const std::optional<std::string>& keyName) {
  if (!keyName) return "";
  const std::string& name = *keyName;
  // Exactly "F1".."F12": the function-key characters are consecutive.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F' && name[1] >= '1' && name[1] <= '9') {
    int n = name[1] - '0';
    if (name.size() == 3) {
      // A third character counts just after a 1 and from 0 to 2, so "F13", "F20" and "F1x" come
      // back unchanged.
      if (name[1] != '1' || name[2] < '0' || name[2] > '2') return name;
      n = 10 + (name[2] - '0');
    }
    // n starts at 1, hence the - 1: "F12" has n = 10 + 2 and gives 0xF704 + 11 = U+F70F.
    return utf8(static_cast<char32_t>(0xF704 + n - 1));
  }
  return name;
}

// Code 97 (0x61) gives "F6". Code 0x33 is named "Delete" although its X11 and Qt keys are
// Backspace; the key that deletes forward, 0x75, is "ForwardDelete".
std::string KeyCodeUtil::keyNameForKeyCode(int32_t keyCode) {
  const KeyRow* row = rowForCode(keyCode);
  return row ? std::string(row->name) : std::string();
}

// 0 can mean unknown because no row has a zero symbol.
unsigned long KeyCodeUtil::keySymForKeyCode(int32_t keyCode) {
  const KeyRow* row = rowForCode(keyCode);
  return row ? row->keySym : 0;
}

// Flags are tested one by one, so unlisted bits such as caps lock drop out. Command with Shift,
// 0x120000, gives ControlMask | ShiftMask, 4 | 1 = 5.
unsigned int KeyCodeUtil::x11ModifiersForFlags(int32_t flags) {
  unsigned int mask = 0;
  if (flags & kModifierShift) mask |= ShiftMask;
  if (flags & kModifierCommand) mask |= ControlMask;
  if (flags & kModifierOption) mask |= Mod1Mask;
  if (flags & kModifierControl) mask |= Mod4Mask;
  return mask;
}

int KeyCodeUtil::qtKeyForKeyCode(int32_t keyCode) {
  const KeyRow* row = rowForCode(keyCode);
  return row ? row->qtKey : 0;
}

// Takes a Qt key, not a stored code: 97 here is 'a', which becomes 65 (Qt::Key_A) and gives code
// 0. Since 0 is a real code, a key without a row has to answer -1.
int32_t KeyCodeUtil::keyCodeForQtKey(int qtKey) {
  // Letters arrive in either case from some input methods.
  if (qtKey >= 'a' && qtKey <= 'z') qtKey -= 'a' - 'A';
  for (const auto& row : kKeys) {
    if (row.qtKey == qtKey) return row.code;
  }
  return -1;
}

// Must keep the same pairing as x11ModifiersForFlags(), or the combination Qt shows would differ
// from the one X11 is given.
int KeyCodeUtil::qtModifiersForFlags(int32_t flags) {
  int mods = 0;
  if (flags & kModifierShift) mods |= Qt::ShiftModifier;
  if (flags & kModifierCommand) mods |= Qt::ControlModifier;
  if (flags & kModifierOption) mods |= Qt::AltModifier;
  if (flags & kModifierControl) mods |= Qt::MetaModifier;
  return mods;
}

// Undoes qtModifiersForFlags() for the four mapped flags. Other Qt bits, such as KeypadModifier,
// are dropped, so the result stays within kModifierDeviceIndependentMask.
int32_t KeyCodeUtil::flagsForQtModifiers(int qtModifiers) {
  int32_t flags = 0;
  if (qtModifiers & Qt::ShiftModifier) flags |= kModifierShift;
  if (qtModifiers & Qt::ControlModifier) flags |= kModifierCommand;
  if (qtModifiers & Qt::AltModifier) flags |= kModifierOption;
  if (qtModifiers & Qt::MetaModifier) flags |= kModifierControl;
  return flags;
}

}  // namespace vx
