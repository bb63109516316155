/*
 * Draws and drives several widgets that share no state with one another. The painted ones draw
 * from member fields: the ring's animation stores its progress and asks for a repaint, and the
 * avatar button swaps its image. The drag view turns mouse events into positions: a press records
 * the pointer, each move passes the difference to dragBy(), and the release goes to dragEnded(),
 * which reports the new place.
 */
#include "casting/DecorativeViews.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "casting/ColorHex.h"

namespace vx {

QVRoundLabel::QVRoundLabel(QWidget* parent) : QLabel(parent) {}

void QVRoundLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF r = rect();
  r.setWidth(std::min(r.width(), 200.0));
  p.setPen(Qt::NoPen);
  p.setBrush(background_);
  p.drawRoundedRect(r, 15, 15);
  QFont f = font();
  f.setPixelSize(14);
  p.setFont(f);
  p.setPen(textColor_);
  // The text box is 6 pixels narrower on each side and moved up by 3 at full height, so a pill of
  // 200 leaves 188 for the text.
  const QRectF t = r.adjusted(6, -3, -6, -3);
  p.drawText(t, Qt::AlignCenter,
             QFontMetrics(f).elidedText(text(), Qt::ElideMiddle, static_cast<int>(t.width())));
}

QVWaveLayer::QVWaveLayer(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  animation_.setStartValue(0.0);
  animation_.setEndValue(1.0);
  QObject::connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    progress_ = v.toDouble();
    update();
  });
  QObject::connect(&animation_, &QVariantAnimation::finished, this, [this] {
    if (layerFinishAnimationCallback) layerFinishAnimationCallback(this);
  });
}

void QVWaveLayer::startAnimation() {
  animation_.setDuration(static_cast<int>(waveDuration * 1000));
  animation_.start();
}

void QVWaveLayer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // At progress 0.5 with scale 2 and originSize 40 the factor is 1.5, so the ring is 60 across,
  // drawn at half opacity.
  const double s = 1 + (scale - 1) * progress_;
  QColor c = QColor::fromRgbF(static_cast<float>(redValue), static_cast<float>(greenValue),
                              static_cast<float>(blueValue), static_cast<float>(alphaValue));
  p.setOpacity(1 - progress_);
  p.setPen(QPen(c, lineWidth));
  const double d = originSize * s;
  p.drawEllipse(QRectF((width() - d) / 2, (height() - d) / 2, d, d));
}

void QVRadarView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double w = width();
  const QPointF centre(0, height());  // the bottom-left corner
  QPainterPath path(centre);
  path.lineTo(w, height());
  // The box encloses the full circle of radius w around the corner. Qt counts angles
  // counter-clockwise from three o'clock, so the arc starts at the bottom edge and rises.
  path.arcTo(QRectF(centre.x() - w, centre.y() - w, 2 * w, 2 * w), 0, 45);
  path.closeSubpath();
  QLinearGradient g(0, height() - w, 0, height());
  g.setColorAt(0, colorWithHex(0x0061B7, 0.5));
  g.setColorAt(1, colorWithHex(0x0061B7, 0));
  p.fillPath(path, g);
}

QVAvatarButton::QVAvatarButton(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::OpenHandCursor);
}

void QVAvatarButton::paintEvent(QPaintEvent*) {
  if (image_.isNull()) return;
  QPainter p(this);
  p.drawImage(rect(), image_);
}

void QVAvatarButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  lastImage_ = image_;
  image_ = hoverImage;
  // repaint() draws at once, where update() would wait for the event loop, so the picture has
  // changed before the callback runs.
  repaint();
  if (avatarMouseEnterCallback) avatarMouseEnterCallback();
}

void QVAvatarButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  if (!lastImage_.isNull()) {
    image_ = lastImage_;
    repaint();
  }
  if (avatarMouseExitCallback) avatarMouseExitCallback();
}

void QVTextField::focusInEvent(QFocusEvent* event) {
  if (textFieldFirstResponderCallback) textFieldFirstResponderCallback();
  QLineEdit::focusInEvent(event);
}

void QVTextField::focusOutEvent(QFocusEvent* event) {
  if (textFieldResignFirstResponderCallback) textFieldResignFirstResponderCallback();
  QLineEdit::focusOutEvent(event);
}

void QVTextField::mousePressEvent(QMouseEvent* event) {
  if (textFieldMouseDownCallBack) {
    textFieldMouseDownCallBack();
    return;
  }
  QLineEdit::mousePressEvent(event);
}

DragableImageView::DragableImageView(const QRect& frame, QWidget* parent) : QLabel(parent) {
  setGeometry(frame);
  originX_ = frame.x();
  originY_ = frame.y();
  lastPosition_ = frame.topLeft();
  setCursor(Qt::OpenHandCursor);
}

// Call this once the view has its final size, which is added to the travel here: limits 0 to 400
// and a view 100 wide give 500. While either sum is 0, dragEnded() does not call the callback.
void DragableImageView::setMinX(double minX, double minY, double maxX, double maxY) {
  minX_ = minX;
  minY_ = minY;
  maxX_ = maxX;
  maxY_ = maxY;
  width_ = (maxX - minX) + width();
  height_ = (maxY - minY) + height();
}

void DragableImageView::dragBy(double dx, double dy) {
  if (!enableDrag) return;
  double x = pos().x(), y = pos().y();
  if (limited) {
    // An x already outside its limits ignores the step, and the clamp below brings it to the edge:
    // with a maximum of 300, x = 320 and dx = -50 end at 300, not 270.
    if (x < minX_ || x > maxX_) {
      dx = 0;
    } else if (y < minY_ || y > maxY_) {
      dy = 0;
    }
  }
  x += dx;
  y += dy;
  if (limited) {
    // std::clamp needs min <= max. Until setMinX() is called the limits are all 0, which holds a
    // limited view at (0, 0).
    x = std::clamp(x, minX_, maxX_);
    y = std::clamp(y, minY_, maxY_);
  }
  move(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
}

void DragableImageView::dragEnded() {
  if (pos() == lastPosition_) return;
  if (changePositionCallback) {
    if (width_ == 0 || height_ == 0) return;
    // Divides by the travel plus the view's own size and drops the fraction: 125 pixels from the
    // start with a width_ of 500 give 250.
    changePositionCallback(static_cast<int64_t>((pos().x() - originX_) / (width_ / 1000.0)),
                           static_cast<int64_t>((pos().y() - originY_) / (height_ / 1000.0)));
  }
  lastPosition_ = pos();
}

void DragableImageView::resetOrigin() {
  move(static_cast<int>(originX_), static_cast<int>(originY_));
}

void DragableImageView::mousePressEvent(QMouseEvent* event) {
  QLabel::mousePressEvent(event);
  lastMouse_ = event->globalPosition();
}

void DragableImageView::mouseMoveEvent(QMouseEvent* event) {
  QLabel::mouseMoveEvent(event);
  // Global coordinates, because the view moves under the pointer and local ones would shift with
  // it.
  const QPointF now = event->globalPosition();
  dragBy(now.x() - lastMouse_.x(), now.y() - lastMouse_.y());
  lastMouse_ = now;
}

void DragableImageView::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  dragEnded();
}

}  // namespace vx
