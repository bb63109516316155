// The global hot-key facility the casting shortcut is registered with: one
// registry of named hot keys; registering a name replaces nothing by
// itself, so callers unregister the name first.
//
// Threading: main thread only; actions run on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vx {

struct HotKey {
  std::string name;
  int32_t keyCode = 0;    // the stored key code (KeyCodeUtil.h)
  int32_t modifiers = 0;  // the stored modifier flags
  std::function<void()> action;
};

class HotKeyRegistry {
 public:
  virtual ~HotKeyRegistry() = default;
  // Registers the hot key. A combination with a negative key code or no
  // modifier flags is not registered and answers true (nothing to do);
  // false when the system refused it or no global hot keys are available.
  [[nodiscard]] virtual bool registerHotKey(const HotKey& hotKey) = 0;
  // Removes the hot key registered under `name`, if any.
  virtual void unregisterHotKey(const std::string& name) = 0;
};

}  // namespace vx
