/*
 * Paints a frameless window as one antialiased rounded rectangle and handles Escape and clicks
 * itself.
 */
#include "casting/RoundCornerWindow.h"

#include <QKeyEvent>
#include <QPainter>

namespace vx {

RoundCornerWindow::RoundCornerWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  // Without this the area outside the rounded corners would not be see-through.
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::StrongFocus);
}

void RoundCornerWindow::setBgColor(const QColor& color) {
  bgColor_ = color;
  // A radius of 0 counts as unset, so square corners cannot be had by calling setRadius(0) before
  // this.
  if (radius_ == 0) radius_ = 15.0;
  update();
}

void RoundCornerWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(bgColor_);
  p.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

void RoundCornerWindow::keyPressEvent(QKeyEvent* event) {
  QWidget::keyPressEvent(event);
  if (event->key() == Qt::Key_Escape) hide();
}

void RoundCornerWindow::mousePressEvent(QMouseEvent* event) {
  QWidget::mousePressEvent(event);
  if (QWidget* f = focusWidget()) f->clearFocus();
}

}  // namespace vx
