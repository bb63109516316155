// A 10-ms timer on the GUI thread that keeps how late it has been at worst.
// Create and read it on the GUI thread; it measures while the event loop runs.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

namespace vx::test {

class LatenessProbe {
 public:
  LatenessProbe() {
    timer_.setInterval(10);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.elapsed();
      worst_ = std::max(worst_, now - last_ - timer_.interval());
      last_ = now;
    });
    clock_.start();
    last_ = clock_.elapsed();
    timer_.start();
  }
  void stop() { timer_.stop(); }
  qint64 worstMs() const { return worst_; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 worst_ = 0;
};

}  // namespace vx::test
