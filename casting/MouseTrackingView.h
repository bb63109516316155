// A view that reports every mouse event it gets to a delegate, after its own
// handling: presses, releases, moves (no button held), drags (a button
// held), and the pointer entering and leaving.
//
// The delegate is not owned; clear it (setDelegate(nullptr)) before it dies
// if the view may outlive it. GUI thread only.
#pragma once

#include <QWidget>

class QMouseEvent;
class QEvent;

namespace vx {

class MouseTrackingView;

// Every method is optional: the defaults do nothing.
class MouseTrackingViewDelegate {
 public:
  virtual ~MouseTrackingViewDelegate() = default;
  virtual void trackingViewMouseDown(MouseTrackingView*, QMouseEvent*) {}
  virtual void trackingViewMouseUp(MouseTrackingView*, QMouseEvent*) {}
  virtual void trackingViewMouseMoved(MouseTrackingView*, QMouseEvent*) {}
  virtual void trackingViewMouseDragged(MouseTrackingView*, QMouseEvent*) {}
  virtual void trackingViewMouseEnter(MouseTrackingView*, QEvent*) {}
  virtual void trackingViewMouseExited(MouseTrackingView*, QEvent*) {}
};

class MouseTrackingView : public QWidget {
 public:
  explicit MouseTrackingView(QWidget* parent = nullptr);

  void setDelegate(MouseTrackingViewDelegate* delegate) { delegate_ = delegate; }
  MouseTrackingViewDelegate* delegate() const { return delegate_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  MouseTrackingViewDelegate* delegate_ = nullptr;
};

}  // namespace vx
