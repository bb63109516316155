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
  // A new QImage has undefined pixels, so the clearing is needed before anything is drawn.
  img.fill(Qt::transparent);
  return img;
}

QImage logo() {
  QImage img = canvas(80, 72);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // A cloud, white inside a blue one so it reads at toolbar size.
  auto cloud = [](qreal inset) {
    QPainterPath path;
    // Each circle moves in by the inset on every side, so at inset 7 this one shrinks from 32 to
    // 18 across and keeps its centre.
    path.addEllipse(QRectF(4 + inset, 28 + inset, 32 - 2 * inset, 32 - 2 * inset));
    path.addEllipse(QRectF(20 + inset, 8 + inset, 40 - 2 * inset, 40 - 2 * inset));
    path.addEllipse(QRectF(44 + inset, 26 + inset, 32 - 2 * inset, 32 - 2 * inset));
    // Only the height follows the inset. At inset 7 the side circles end at x 29 and begin at x
    // 51, and the full width from 20 to 60 still spans that gap.
    path.addRect(QRectF(20, 40 + inset, 40, 20 - 2 * inset));
    return path.simplified();
  };
  p.fillPath(cloud(0), QColor("#2b7de9"));
  p.fillPath(cloud(7), QColor("#ffffff"));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor("#2b7de9"));
  p.drawEllipse(QRectF(31, 30, 18, 18));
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
  // Drawn after the tab, whose lower part, from y 17 to 24, it overlaps, so the two read as one
  // shape.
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
  // The triangle fills the corner the page outline cuts off between (40, 4) and (52, 16), which
  // looks like a folded edge.
  p.drawPolygon(QPolygonF({QPointF(40, 4), QPointF(40, 16), QPointF(52, 16)}));
  p.setPen(QPen(QColor("#9ca3af"), 3));
  // Three text lines, at y 28, 38 and 48.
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
  // The first failed save stops the rest. QImage::save does not create folders, so the output
  // folder must already exist.
  const bool ok = logo().save(dir + "/logo.png") && folder().save(dir + "/folder.png") &&
                  file().save(dir + "/file.png");
  return ok ? 0 : 1;
}
