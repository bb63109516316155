// Build tool: draws the plug-in bundle's images (logo.png, folder.png,
// file.png) into the folder given as the only argument.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <cstdio>

namespace {

QImage canvas(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  return img;
}

QImage logo() {
  QImage img = canvas(80, 72);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // A cloud.
  QPainterPath cloud;
  cloud.addEllipse(QRectF(8, 28, 30, 30));
  cloud.addEllipse(QRectF(22, 12, 36, 36));
  cloud.addEllipse(QRectF(44, 26, 30, 30));
  cloud.addRoundedRect(QRectF(20, 38, 44, 20), 8, 8);
  p.fillPath(cloud.simplified(), QColor("#2b7de9"));
  // An upward arrow.
  p.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(QPointF(40, 50), QPointF(40, 30));
  p.drawLine(QPointF(31, 38), QPointF(40, 29));
  p.drawLine(QPointF(49, 38), QPointF(40, 29));
  return img;
}

QImage folder() {
  QImage img = canvas(64, 64);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor("#e0a526"));
  p.drawRoundedRect(QRectF(4, 10, 26, 14), 4, 4);
  p.setBrush(QColor("#f4bf4f"));
  p.drawRoundedRect(QRectF(4, 17, 56, 38), 5, 5);
  return img;
}

QImage file() {
  QImage img = canvas(64, 64);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath page;
  page.moveTo(14, 4);
  page.lineTo(40, 4);
  page.lineTo(52, 16);
  page.lineTo(52, 60);
  page.lineTo(14, 60);
  page.closeSubpath();
  p.setPen(QPen(QColor("#6b7280"), 3));
  p.setBrush(Qt::white);
  p.drawPath(page);
  p.setBrush(QColor("#d1d5db"));
  p.drawPolygon(QPolygonF({QPointF(40, 4), QPointF(40, 16), QPointF(52, 16)}));
  p.setPen(QPen(QColor("#9ca3af"), 3));
  for (int y = 28; y <= 48; y += 10) p.drawLine(20, y, 46, y);
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  const bool ok = logo().save(dir + "/logo.png") && folder().save(dir + "/folder.png") &&
                  file().save(dir + "/file.png");
  return ok ? 0 : 1;
}
