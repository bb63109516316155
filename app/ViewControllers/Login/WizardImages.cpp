/*
 * Paints the wizard's pictures from simple vector shapes over a sky gradient. wizardImage picks
 * the shapes by name and places them relative to the requested size, and each helper draws around
 * a point or area it is given. The helpers set their own pen and brush and do not restore them, so
 * each one must set both before it draws.
 */
#include "app/ViewControllers/Login/WizardImages.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace vx {

namespace {

const QColor kBlue(0x2f, 0x80, 0xd8);
const QColor kLightBlue(0x8c, 0xc3, 0xf2);

void drawCloud(QPainter& p, QPointF c, double r) {
  QPainterPath path;
  path.addEllipse(c + QPointF(-r * 0.9, r * 0.15), r * 0.65, r * 0.55);
  path.addEllipse(c + QPointF(0, -r * 0.2), r * 0.8, r * 0.75);
  path.addEllipse(c + QPointF(r * 0.85, r * 0.2), r * 0.6, r * 0.5);
  path.addRoundedRect(QRectF(c.x() - r * 1.4, c.y(), r * 2.8, r * 0.7), r * 0.35, r * 0.35);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 235));
  p.drawPath(path.simplified());
}

void drawSyncArrows(QPainter& p, QPointF c, double r) {
  p.setPen(QPen(kBlue, r * 0.18, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
  // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The arcs
  // run from 30 to 170 and from 210 to 350 degrees, leaving two gaps of 40 degrees.
  p.drawArc(box, 30 * 16, 140 * 16);
  p.drawArc(box, 210 * 16, 140 * 16);
  p.setBrush(kBlue);
  p.setPen(Qt::NoPen);
  // The argument tip is the middle of the triangle's base; the point lies 0.35 r further on, to
  // the left for dx -1 and to the right for 1.
  auto head = [&](QPointF tip, double dx) {
    QPolygonF tri;
    tri << tip + QPointF(dx * r * 0.35, 0) << tip + QPointF(0, -r * 0.3)
        << tip + QPointF(0, r * 0.3);
    p.drawPolygon(tri);
  };
  head(c + QPointF(-r * 0.87, -r * 0.5), -1);
  head(c + QPointF(r * 0.87, r * 0.5), 1);
}

void drawFolder(QPainter& p, QPointF c, double w) {
  const double h = w * 0.7;
  p.setPen(Qt::NoPen);
  p.setBrush(kLightBlue);
  // The tab goes first so that the body covers its lower half. For w = 100 the tab is 40 by 20 and
  // 10 pixels of it show above the 70-pixel-high body.
  p.drawRoundedRect(QRectF(c.x() - w / 2, c.y() - h / 2 - w * 0.1, w * 0.4, w * 0.2), 4, 4);
  p.setBrush(QColor(0x5d, 0xa8, 0xea));
  p.drawRoundedRect(QRectF(c.x() - w / 2, c.y() - h / 2, w, h), 6, 6);
}

void drawCheck(QPainter& p, QPointF c, double r) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x2e, 0xb8, 0x6e));
  p.drawEllipse(c, r, r);
  p.setPen(QPen(Qt::white, r * 0.22, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPolygonF tick;
  tick << c + QPointF(-r * 0.45, 0) << c + QPointF(-r * 0.1, r * 0.35)
       << c + QPointF(r * 0.5, -r * 0.35);
  p.drawPolyline(tick);
}

// Only the position and the bar's width follow the area; the bar's height, the icon and the menu
// have fixed pixel sizes, and the area's height is not used.
void drawTray(QPainter& p, QRectF area) {
  // A desktop panel with the tray item and its open menu.
  QRectF bar(area.left(), area.top(), area.width(), 22);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x33, 0x3a, 0x44));
  p.drawRect(bar);
  QPointF icon(area.right() - 60, bar.center().y());
  p.setBrush(kLightBlue);
  p.drawEllipse(icon, 7, 7);
  QRectF menu(icon.x() - 120, bar.bottom() + 4, 140, 92);
  p.setBrush(Qt::white);
  p.setPen(QPen(QColor(0xcc, 0xcc, 0xcc), 1));
  p.drawRoundedRect(menu, 4, 4);
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 4; ++i) {
    p.setBrush(i == 1 ? kLightBlue : QColor(0xdd, 0xe3, 0xea));
    // The rows shrink from 120 to 78 pixels in steps of 14; the last one ends 80 pixels down,
    // inside the 92-pixel menu.
    p.drawRoundedRect(QRectF(menu.left() + 10, menu.top() + 10 + i * 20, 120 - i * 14, 10), 3, 3);
  }
}

}  // namespace

QPixmap wizardImage(const QString& name, QSize size) {
  QPixmap pixmap(size);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, size.height());
  sky.setColorAt(0, QColor(0xd7, 0xea, 0xfb));
  sky.setColorAt(1, QColor(0xf7, 0xfb, 0xff));
  // A new QPixmap holds undefined pixels, so this fill must cover all of it. A name that matches
  // no branch below yields just this sky.
  p.fillRect(pixmap.rect(), sky);

  const double w = size.width();
  const double h = size.height();
  // Anchors most shapes in the upper part, at y = 120 for a height of 500, because the pages push
  // their text down with a larger stretch above it.
  const QPointF top(w / 2, h * 0.24);
  if (name == QLatin1String("background")) {
    drawCloud(p, top, h * 0.12);
    drawSyncArrows(p, top + QPointF(0, h * 0.03), h * 0.06);
  } else if (name == QLatin1String("tut1")) {
    drawCloud(p, top + QPointF(-w * 0.12, 0), h * 0.1);
    drawFolder(p, top + QPointF(w * 0.14, h * 0.03), h * 0.2);
    drawSyncArrows(p, top + QPointF(0, h * 0.05), h * 0.05);
  } else if (name == QLatin1String("tut2")) {
    drawFolder(p, top, h * 0.26);
    drawCheck(p, top + QPointF(h * 0.12, h * 0.07), h * 0.05);
  } else if (name == QLatin1String("tut3")) {
    drawTray(p, QRectF(w * 0.2, h * 0.08, w * 0.6, h * 0.35));
  } else if (name == QLatin1String("tut4")) {
    drawCheck(p, top, h * 0.11);
  }
  return pixmap;
}

}  // namespace vx
