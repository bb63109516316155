/*
 * Fills the store's hook table with the desktop functions, so the store can call them through the
 * hooks.
 */
#include "app/DesktopStoreHooks.h"

#include "foundation/base/DesktopUtils.h"

namespace vx {

DBDesktopHooks desktopStoreHooks() {
  DBDesktopHooks hooks;
  hooks.addAppAsLoginItem = [] { addAppAsLoginItem(); };
  hooks.addFavoriteItemInFinder = [](const std::string& folder) {
    addFavoriteItemInFinder(folder);
  };
  return hooks;
}

}  // namespace vx
