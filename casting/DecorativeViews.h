// Small views for casting screens that need more than the stock widgets: a
// rounded label, an expanding ring, a radar sector, an avatar button with
// hover callbacks, a text field with focus and click callbacks, and an image
// view the user can drag within limits. GUI thread only.
//
// Coordinates are Qt's (top-left origin); "up" for the drag view's vertical
// offset is negative, as the pointer moving up the screen makes y smaller.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPoint>
#include <QVariantAnimation>
#include <QWidget>
#include <cstdint>
#include <functional>

namespace vx {

// A label drawn as a rounded pill (radius 15) at most 200 points wide, its
// text centred in 14-point type and cut in the middle when too long.
class QVRoundLabel : public QLabel {
 public:
  explicit QVRoundLabel(QWidget* parent = nullptr);
  void setTextColor(const QColor& c) {
    textColor_ = c;
    update();
  }
  void setBackgroundColor(const QColor& c) {
    background_ = c;
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor textColor_ = Qt::black;
  QColor background_ = Qt::white;
};

// A ring of diameter originSize centred in the view that, once started,
// grows to `scale` times its size while fading out over waveDuration
// seconds; the finished callback then runs with the view.
class QVWaveLayer : public QWidget {
 public:
  explicit QVWaveLayer(QWidget* parent = nullptr);
  double originSize = 40, lineWidth = 2, scale = 2;
  double redValue = 0, greenValue = 0.38, blueValue = 0.72, alphaValue = 1;
  double waveDuration = 1;
  std::function<void(QVWaveLayer*)> layerFinishAnimationCallback;
  void startAnimation();
  double progress() const { return progress_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVariantAnimation animation_;
  double progress_ = 0;
};

// A 45-degree sector around the bottom-left corner with the view's width as
// radius, fading from colour 0x0061B7 at half alpha.
class QVRadarView : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// An image button that shows its hover image while the pointer is over it
// and calls the enter and exit callbacks; an open-hand cursor.
class QVAvatarButton : public QAbstractButton {
 public:
  explicit QVAvatarButton(QWidget* parent = nullptr);
  void setImage(const QImage& i) {
    image_ = i;
    update();
  }
  QImage image() const { return image_; }
  QImage hoverImage;
  std::function<void()> avatarMouseEnterCallback;
  std::function<void()> avatarMouseExitCallback;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QImage image_;
  QImage lastImage_;
};

// A text field that reports gaining and losing the keyboard focus; with a
// mouse-down callback a click calls it instead of starting to edit.
class QVTextField : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;
  std::function<void()> textFieldFirstResponderCallback;
  std::function<void()> textFieldResignFirstResponderCallback;
  std::function<void()> textFieldMouseDownCallBack;

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
};

// An image the user drags. With `limited`, its position stays within
// [minX, maxX] x [minY, maxY]. On release at a new place the callback gets
// the offset from the start position in thousandths of the drag range.
class DragableImageView : public QLabel {
 public:
  explicit DragableImageView(const QRect& frame, QWidget* parent = nullptr);
  void setMinX(double minX, double minY, double maxX, double maxY);
  void resetOrigin();
  bool enableDrag = true;
  bool limited = false;
  std::function<void(int64_t, int64_t)> changePositionCallback;

  // The drag step itself, for the mouse handler and for tests.
  void dragBy(double dx, double dy);
  void dragEnded();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  double originX_ = 0, originY_ = 0;
  double minX_ = 0, minY_ = 0, maxX_ = 0, maxY_ = 0;
  double width_ = 0, height_ = 0;
  QPoint lastPosition_;
  QPointF lastMouse_;
};

}  // namespace vx
