// The keys that close a plain window on a Linux desktop: Escape and Ctrl+W
// (and whatever the platform's theme names as "close"). Window managers
// often offer no close button at all (a bare X server has no title bars),
// so a window the user can dismiss must answer these keys itself.
//
// A dialog given here closes as its Escape does (reject: it ends with 0);
// any other window is closed (its closeEvent runs). A child widget that
// wants one of the keys for itself (a key recorder while it records)
// accepts the ShortcutOverride event and keeps it.
//
// Threading: main thread. The shortcuts are children of `window`.
#pragma once

class QWidget;

namespace vx::platform {

void closeOnWindowKeys(QWidget* window);

}  // namespace vx::platform
