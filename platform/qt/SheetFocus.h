// A sheet (a window-modal dialog over a window) hands the keyboard back to
// the window it was over when it ends, however it ends (a button, Escape,
// Ctrl+W). Without a window manager, or with one that does not do it
// itself, the keyboard would otherwise belong to no window once the sheet
// is gone, and the window's own keys (Escape closes it) would go nowhere.
//
// Threading: main thread. The connection lives as long as `sheet`.
#pragma once

class QDialog;

namespace vx::platform {

// Activates the window `sheet`'s parent belongs to each time `sheet`
// finishes, when that window is still shown.
void returnKeyboardWhenSheetEnds(QDialog* sheet);

}  // namespace vx::platform
