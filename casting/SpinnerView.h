// A small spinning progress indicator (a rotating arc). GUI thread only.
#pragma once

#include <QTimer>
#include <QWidget>

namespace vx {

class SpinnerView : public QWidget {
 public:
  explicit SpinnerView(QWidget* parent = nullptr);
  void startAnimation();
  void stopAnimation();
  bool isAnimating() const { return timer_.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer timer_;
  int angle_ = 0;
};

}  // namespace vx
