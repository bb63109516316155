/*
 * Draws shown_, which the setter and the pointer events switch between hoverImage_ and original_,
 * the image last set from outside; hovering_ tells setImage() whether the hover image may be up.
 */
#include "casting/HoverButton.h"

#include <QEnterEvent>
#include <QPainter>

namespace vx {

HoverButton::HoverButton(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
}

void HoverButton::setImage(const QImage& image) {
  original_ = image;
  // While hovered the hover image stays up; the new one shows on leaving.
  if (!(hovering_ && !hoverImage_.isNull())) shown_ = image;
  update();
}

void HoverButton::paintEvent(QPaintEvent*) {
  if (shown_.isNull()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(rect(), shown_);
}

void HoverButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  hovering_ = true;
  if (!hoverImage_.isNull()) {
    shown_ = hoverImage_;
    update();
  }
}

void HoverButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  hovering_ = false;
  // Without an image from outside there is nothing to go back to, so shown_ stays as it is.
  if (!hoverImage_.isNull() && !original_.isNull()) {
    shown_ = original_;
    update();
  }
}

}  // namespace vx
