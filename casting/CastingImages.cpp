#include "casting/CastingImages.h"

#include <QPainter>
#include <QPainterPath>

#include "casting/ColorHex.h"

namespace vx {

namespace {

QImage blank(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  return img;
}

QImage inputPanel() {
  QImage img = blank(500, 110);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colorWithHex(0xD0D0D0), 1));
  p.setBrush(colorWithHex(0xFFFFFF, 0.96));
  p.drawRoundedRect(QRectF(0.5, 0.5, 499, 109), 10, 10);
  return img;
}

QImage closeButton(bool hover) {
  QImage img = blank(20, 20);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(hover ? colorWithHex(0xE5534B) : colorWithHex(0x666666));
  p.drawEllipse(QRectF(0, 0, 20, 20));
  p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(6.5, 6.5), QPointF(13.5, 13.5));
  p.drawLine(QPointF(13.5, 6.5), QPointF(6.5, 13.5));
  return img;
}

QImage logo(double alpha) {
  QImage img = blank(35, 35);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(alpha);
  p.setPen(Qt::NoPen);
  p.setBrush(colorWithHex(0x3399FF));
  p.drawRoundedRect(QRectF(6, 9, 23, 15), 2, 2);  // a screen
  p.drawRect(QRectF(15, 24, 5, 3));
  p.drawRect(QRectF(11, 27, 13, 2));
  p.setBrush(Qt::white);
  QPainterPath play;  // the cast arrow
  play.moveTo(15, 12.5);
  play.lineTo(22, 16.5);
  play.lineTo(15, 20.5);
  play.closeSubpath();
  p.drawPath(play);
  return img;
}

}  // namespace

QImage castingImage(const QString& name) {
  if (name == QLatin1String("castrelInputWindow")) return inputPanel();
  if (name == QLatin1String("castrelClosebtn")) return closeButton(false);
  if (name == QLatin1String("castrelClosebtn_hover")) return closeButton(true);
  if (name == QLatin1String("castrelLogo")) return logo(1.0);
  if (name == QLatin1String("castrelLogoTrans")) return logo(0.5);
  return {};
}

}  // namespace vx
