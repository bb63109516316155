// The wizard's background pictures ("background", "tut1" to "tut4"), drawn
// in code at the requested size.
#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

namespace vx {

QPixmap wizardImage(const QString& name, QSize size);

}  // namespace vx
