// A borderless top-level window that paints itself as a rounded rectangle
// of one colour (the corners stay see-through), takes keyboard input, hides
// on Escape, and clears the keyboard focus on a click.
//
// GUI thread only.
#pragma once

#include <QColor>
#include <QWidget>

namespace vx {

class RoundCornerWindow : public QWidget {
 public:
  explicit RoundCornerWindow(QWidget* parent = nullptr);

  // The fill colour; a radius never set becomes 15 here.
  void setBgColor(const QColor& color);
  QColor bgColor() const { return bgColor_; }
  void setRadius(double radius) { radius_ = radius; }
  double radius() const { return radius_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QColor bgColor_;
  double radius_ = 0;
};

}  // namespace vx
