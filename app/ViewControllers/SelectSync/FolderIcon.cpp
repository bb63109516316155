#include "app/ViewControllers/SelectSync/FolderIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace vx {

QIcon folderIcon() {
  QIcon icon;
  // One drawing in 18-unit coordinates, scaled to both sizes; the larger serves displays with a
  // pixel ratio of 2. The body is painted after the tab and covers its lower edge.
  for (int size : {18, 36}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 18.0, size / 18.0);
    p.setPen(QPen(QColor(0x3a, 0x7b, 0xc8), 0.8));
    p.setBrush(QColor(0x8c, 0xc3, 0xf2));
    QPainterPath tab;
    tab.addRoundedRect(QRectF(1.5, 3.5, 7, 4), 1, 1);
    p.drawPath(tab);
    p.setBrush(QColor(0x5d, 0xa8, 0xea));
    p.drawRoundedRect(QRectF(1.5, 5.5, 15, 10), 1.5, 1.5);
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace vx
