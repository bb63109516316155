// Runs the main queue (vx::MainQueue) on the Qt event loop of the calling
// thread: posted work is drained soon after it is posted, delayed work when
// it falls due. Build it on the GUI thread before the event loop starts;
// keep it alive while the queue is used.
#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>

#include "foundation/dispatch/MainQueue.h"

namespace vx {

class QtMainQueue final : public QObject {
  Q_OBJECT
 public:
  explicit QtMainQueue(MainQueue& queue, QObject* parent = nullptr);
  ~QtMainQueue() override;

 private:
  void pump();

  MainQueue& queue_;
  QTimer timer_;
  std::atomic<bool> scheduled_{false};
};

}  // namespace vx
