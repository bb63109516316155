// The common face of the places work can be sent to: a serial queue, the
// main queue, the background pool.
//
// A Task is run exactly once on the queue's thread(s) unless the queue is
// shut down first, in which case it is destroyed without running.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace vx {

using Task = std::function<void()>;

class DispatchQueue {
 public:
  virtual ~DispatchQueue() = default;

  // Runs `task` as soon as possible, after everything queued before it.
  virtual void async(Task task) = 0;
  // Runs `task` once `delay` has passed on the queue's clock.
  virtual void after(std::chrono::milliseconds delay, Task task) = 0;
  // True when the calling thread is running a task of this queue.
  virtual bool isCurrent() const = 0;
  virtual const std::string& label() const = 0;
};

}  // namespace vx
