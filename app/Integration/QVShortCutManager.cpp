/*
 * Turns the stored casting shortcut into a live global grab and into the menu item's key text and
 * Qt shortcut. The preferences are read again at each call, so nothing is cached here and a
 * changed value shows at the next one. Registration goes through registerCombo, which frees the
 * old grab first; a new combination reaches the preferences only after the registry has accepted
 * it.
 */
#include "app/Integration/QVShortCutManager.h"

#include <QAction>
#include <QKeySequence>
#include <cctype>

#include "app/Integration/KeyCodeUtil.h"
#include "app/Integration/X11HotKeyRegistry.h"
#include "foundation/base/Log.h"

namespace vx {
namespace {

// Both fields must be JSON integers. A missing field, or a string such as "97", makes the whole
// entry count as not stored, so no half-read combination reaches the registry.
std::optional<KeyCombo> readStored(const UserDefaults& defaults) {
  auto v = defaults.objectForKey(kCastrelShortCutsKey);
  if (!v || !v->is_object()) return std::nullopt;
  auto code = v->find("keyCode");
  auto mods = v->find("modifiers");
  if (code == v->end() || mods == v->end() || !code->is_number_integer() ||
      !mods->is_number_integer()) {
    return std::nullopt;
  }
  return KeyCombo{static_cast<int32_t>(code->get<int64_t>()),
                  static_cast<int32_t>(mods->get<int64_t>())};
}

}  // namespace

QVShortCutManager::QVShortCutManager(UserDefaults& defaults, HotKeyRegistry& registry)
    : defaults_(defaults), registry_(registry) {}

QVShortCutManager& QVShortCutManager::sharedManager() {
  // Statics are destroyed in reverse order of construction, and the registry and the preferences
  // are both complete before the manager, so its references stay valid.
  static X11HotKeyRegistry registry;
  static QVShortCutManager manager(UserDefaults::standardUserDefaults(), registry);
  return manager;
}

KeyCombo QVShortCutManager::demoKeyCombo() { return KeyCombo{kKeyCodeF6, kModifierCommand}; }

KeyCombo QVShortCutManager::storedOrDefaultCombo() const {
  return readStored(defaults_).value_or(demoKeyCombo());
}

bool QVShortCutManager::registerCombo(std::function<void()> target, KeyCombo combo) {
  // Not left to the registry: X11HotKeyRegistry returns true for a negative key code or modifiers
  // of 0 or less before it reaches its own unregister, and the old grab would stay active.
  registry_.unregisterHotKey(kDemoHotKeyName);
  HotKey hotKey{kDemoHotKeyName, combo.keyCode, combo.modifiers, std::move(target)};
  bool ok = registry_.registerHotKey(hotKey);
  VXLogInfo("casting hot key %d/0x%x registered: %d", combo.keyCode, combo.modifiers, ok ? 1 : 0);
  return ok;
}

bool QVShortCutManager::registerDefaultDemoHotKeystroke(std::function<void()> target) {
  return registerCombo(std::move(target), storedOrDefaultCombo());
}

bool QVShortCutManager::registerDemoHotKeystroke(std::function<void()> target, int32_t keyCode,
                                                 int32_t modifiers) {
  const KeyCombo previous = storedOrDefaultCombo();
  // `target` is copied here, not moved, because the fallback below needs it again.
  if (!registerCombo(target, KeyCombo{keyCode, modifiers})) {
    // Another program holds the combination (or no hot keys are available):
    // the shortcut in use stays registered and stored, so the user is not
    // left without one.
    VXLogError("casting hot key %d/0x%x refused; keeping %d/0x%x", keyCode, modifiers,
               previous.keyCode, previous.modifiers);
    (void)registerCombo(std::move(target), previous);
    return false;
  }
  nlohmann::json stored = {{"keyCode", keyCode}, {"modifiers", modifiers}};
  // The new grab is already active, so a failed write leaves the result true; the file keeps the
  // earlier shortcut.
  if (!defaults_.setObject(kCastrelShortCutsKey, stored)) {
    VXLogError("the casting hot key could not be stored");
  }
  return true;
}

KeyEquivalent QVShortCutManager::keyEquivalentForCastrelMenuItem() const {
  auto stored = readStored(defaults_);
  if (!stored) return KeyEquivalent{KeyCodeUtil::unicodeForFunctionKey("F6"), kModifierCommand};
  int32_t flags = stored->modifiers & ~kModifierFunction;
  std::string key =
      KeyCodeUtil::unicodeForFunctionKey(KeyCodeUtil::keyNameForKeyCode(stored->keyCode));
  // A character key shows in lower case unless shift is part of the
  // combination; named keys ("F13", "Space") keep their names.
  if (!(flags & kModifierShift) && key.size() == 1) {
    key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
  }
  return KeyEquivalent{key, flags};
}

void QVShortCutManager::setKeyEquivalentForCastrelMenuItem(QAction& item) const {
  KeyCombo combo = storedOrDefaultCombo();
  int key = KeyCodeUtil::qtKeyForKeyCode(combo.keyCode);
  // 0 means there is no Qt key to show; the empty sequence also clears a shortcut set earlier.
  if (key == 0) {
    item.setShortcut(QKeySequence());
    return;
  }
  int mods = KeyCodeUtil::qtModifiersForFlags(combo.modifiers & ~kModifierFunction);
  // Shown in the menu only: the global grab is what runs the action.
  item.setShortcutContext(Qt::WidgetShortcut);
  item.setShortcut(QKeySequence(
      QKeyCombination(static_cast<Qt::KeyboardModifiers>(mods), static_cast<Qt::Key>(key))));
}

}  // namespace vx
