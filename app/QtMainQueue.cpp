/*
 * Drives the main queue from Qt events: a post queues one pump(), and a timer covers delayed work.
 */
#include "app/QtMainQueue.h"

#include <QMetaObject>

namespace vx {

QtMainQueue::QtMainQueue(MainQueue& queue, QObject* parent) : QObject(parent), queue_(queue) {
  queue_.bindToCurrentThread();
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &QtMainQueue::pump);
  queue_.setWakeup([this] {
    // Any thread: one queued pump is enough for everything posted before it.
    if (scheduled_.exchange(true)) return;
    QMetaObject::invokeMethod(this, &QtMainQueue::pump, Qt::QueuedConnection);
  });
  // Picks up work posted before the wake-up was set.
  QMetaObject::invokeMethod(this, &QtMainQueue::pump, Qt::QueuedConnection);
}

QtMainQueue::~QtMainQueue() { queue_.setWakeup(nullptr); }

void QtMainQueue::pump() {
  // Cleared before draining, so a post made during the drain queues another pump and is not left
  // waiting.
  scheduled_.store(false);
  queue_.drain();
  if (auto due = queue_.nextDueIn()) {
    timer_.start(static_cast<int>(std::max<int64_t>(1, due->count())));
  }
}

}  // namespace vx
