/*
 * Keeps an integer within a range and moves it by a fixed step from two arrow buttons; clicks go
 * through stepBy(), the one place that reports to the callback.
 */
#include "app/ViewControllers/Settings/Stepper.h"

#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace vx {

Stepper::Stepper(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  up_ = new QToolButton(this);
  up_->setArrowType(Qt::UpArrow);
  up_->setObjectName("stepUp");
  down_ = new QToolButton(this);
  down_->setArrowType(Qt::DownArrow);
  down_->setObjectName("stepDown");
  for (QToolButton* b : {up_, down_}) {
    b->setFixedSize(18, 12);
    b->setAutoRepeat(true);
    layout->addWidget(b);
  }
  connect(up_, &QToolButton::clicked, this, [this] { stepUp(); });
  connect(down_, &QToolButton::clicked, this, [this] { stepDown(); });
}

void Stepper::setValue(int64_t v) { value_ = std::clamp(v, min_, max_); }

void Stepper::setRange(int64_t minimum, int64_t maximum) {
  min_ = minimum;
  // std::clamp needs min_ <= max_, so a maximum below the minimum is raised to it: setRange(5, 3)
  // leaves only 5.
  max_ = std::max(minimum, maximum);
  setValue(value_);
}

void Stepper::stepBy(int64_t delta) {
  setValue(value_ + delta);
  // Runs at a limit too, with the value unchanged.
  if (onChanged_) onChanged_(value_);
}

}  // namespace vx
