// A flat image button that shows another image while the pointer is over
// it and the image last set from outside when the pointer leaves (also when
// that image was set while the pointer was inside). Without a hover image
// it never changes its image. GUI thread only.
#pragma once

#include <QAbstractButton>
#include <QImage>

namespace vx {

class HoverButton : public QAbstractButton {
 public:
  explicit HoverButton(QWidget* parent = nullptr);

  void setImage(const QImage& image);
  QImage image() const { return shown_; }
  void setHoverImage(const QImage& image) { hoverImage_ = image; }
  QImage hoverImage() const { return hoverImage_; }

  QSize sizeHint() const override { return shown_.isNull() ? QSize(20, 20) : shown_.size(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QImage shown_;
  QImage original_;
  QImage hoverImage_;
  bool hovering_ = false;
};

}  // namespace vx
