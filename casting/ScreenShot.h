// A picture of the main screen for the blurred background of the input
// window. GUI thread only. Null where the platform gives none (a Wayland
// session does not let applications read the screen).
#pragma once

#include <QImage>

namespace vx {

QImage mainScreenShot();

}  // namespace vx
