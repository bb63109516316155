/*
 * Draws a three-quarter arc whose start angle a timer advances while the animation runs.
 */
#include "casting/SpinnerView.h"

#include <QPainter>

#include "casting/ColorHex.h"

namespace vx {

SpinnerView::SpinnerView(QWidget* parent) : QWidget(parent) {
  timer_.setInterval(50);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] {
    // Twelve ticks of 50 ms make a full turn, 600 ms.
    angle_ = (angle_ + 30) % 360;
    update();
  });
}

void SpinnerView::startAnimation() { timer_.start(); }
void SpinnerView::stopAnimation() { timer_.stop(); }

void SpinnerView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colorWithHex(0x3399FF), 2.5, Qt::SolidLine, Qt::RoundCap));
  const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
  // drawArc() counts sixteenths of a degree anticlockwise, so the negated angle turns clockwise.
  p.drawArc(r, -angle_ * 16, 270 * 16);
}

}  // namespace vx
