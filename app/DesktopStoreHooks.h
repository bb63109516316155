// The desktop actions the store performs while it opens a file: on a new
// file it writes the XDG autostart entry of this executable (the first-run
// "start at login" default), and when it renames an old root folder it puts
// the new one into the file manager's bookmarks. The folder move itself
// stays the store's own rename(2).
//
// Threading: the hooks run on the store's caller; they block on file I/O.
#pragma once

#include "foundation/store/DBAccessor.h"

namespace vx {

DBDesktopHooks desktopStoreHooks();

}  // namespace vx
