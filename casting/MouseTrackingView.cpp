/*
 * Passes a widget's mouse events on to an optional delegate, each one after QWidget's own handler
 * has run.
 */
#include "casting/MouseTrackingView.h"

#include <QEnterEvent>
#include <QMouseEvent>

namespace vx {

MouseTrackingView::MouseTrackingView(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);  // moves without a button too
}

void MouseTrackingView::mousePressEvent(QMouseEvent* event) {
  // The base handler marks the event ignored, so it must run first: an accept() by the delegate
  // then stands and keeps the press from the parent.
  QWidget::mousePressEvent(event);
  if (delegate_) delegate_->trackingViewMouseDown(this, event);
}

void MouseTrackingView::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  if (delegate_) delegate_->trackingViewMouseUp(this, event);
}

void MouseTrackingView::mouseMoveEvent(QMouseEvent* event) {
  QWidget::mouseMoveEvent(event);
  if (!delegate_) return;
  // On a move button() is NoButton, so the held set decides: left held gives LeftButton, a drag.
  if (event->buttons() != Qt::NoButton) {
    delegate_->trackingViewMouseDragged(this, event);
  } else {
    delegate_->trackingViewMouseMoved(this, event);
  }
}

void MouseTrackingView::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (delegate_) delegate_->trackingViewMouseEnter(this, event);
}

void MouseTrackingView::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (delegate_) delegate_->trackingViewMouseExited(this, event);
}

}  // namespace vx
