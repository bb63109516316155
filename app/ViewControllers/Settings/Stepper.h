// A small up/down stepper beside a number field: two arrow buttons that
// raise or lower an integer value within a range and report each change.
//
// Threading: main thread.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>

class QToolButton;

namespace vx {

class Stepper : public QWidget {
 public:
  explicit Stepper(QWidget* parent = nullptr);

  int64_t value() const { return value_; }
  // Clamped to the range; does not report.
  void setValue(int64_t v);
  void setRange(int64_t minimum, int64_t maximum);
  void setIncrement(int64_t step) { step_ = step; }
  // Called with the new value after a click.
  void setOnChanged(std::function<void(int64_t)> cb) { onChanged_ = std::move(cb); }

  void stepUp() { stepBy(step_); }
  void stepDown() { stepBy(-step_); }

 private:
  void stepBy(int64_t delta);

  int64_t value_ = 0;
  int64_t min_ = 1;
  int64_t max_ = 1000000;
  int64_t step_ = 1;
  QToolButton* up_;
  QToolButton* down_;
  std::function<void(int64_t)> onChanged_;
};

}  // namespace vx
