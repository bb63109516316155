// The status item's artwork, drawn rather than shipped: the tray images of
// every state with their "_clicked" twins, the three folder icons, and the
// application's own icon (kAppIconName, which the build writes into the
// installed icon theme).
//
// writeIconArt() writes "<name>.png" files into a folder (made 0700 when
// missing), skipping files already there, so the tray icon and the folder
// icons can load them by name. Needs a QGuiApplication; main thread.
#pragma once

#include <QImage>
#include <QString>
#include <string>
#include <vector>

namespace vx {

// Every tray image name: the six states (two syncing frames) and twins.
std::vector<std::string> trayIconNames();
// "folderIcon", "groupIcon", "photoIcon".
std::vector<std::string> folderIconNames();
// The application's icon: the name the desktop entry gives ("Icon=").
inline constexpr const char* kAppIconName = "vexadrive";

// The image of one name at `size` pixels square; a null image for an
// unknown name.
QImage drawIconArt(const std::string& name, int size);

// Writes every image as "<name>.png" into `folder`; false when the folder
// cannot be made or a file cannot be written.
bool writeIconArt(const QString& folder, int size = 64);

}  // namespace vx
