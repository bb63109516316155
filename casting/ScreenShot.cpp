/*
 * Grabs the primary screen's full geometry into a QImage, which is null when there is no screen.
 */
#include "casting/ScreenShot.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

namespace vx {

QImage mainScreenShot() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return {};
  const QRect g = screen->geometry();
  return screen->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage();
}

}  // namespace vx
