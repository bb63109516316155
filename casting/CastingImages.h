// The pictures of the casting windows, drawn in code so the library needs
// no resource files: "castrelInputWindow" (the input panel),
// "castrelClosebtn" and "castrelClosebtn_hover" (the panel's close button),
// "castrelLogo" and "castrelLogoTrans" (the close tab's logo, opaque and
// faded). Unknown names give a null image. GUI thread only.
#pragma once

#include <QImage>
#include <QString>

namespace vx {

QImage castingImage(const QString& name);

}  // namespace vx
