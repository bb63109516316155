// Posting a completion to the API client's completion queue from the call
// families, with the client's liveness check: work posted after the client
// was shut down is dropped without running.
#pragma once

#include <memory>
#include <utility>

#include "foundation/dispatch/DispatchQueue.h"

namespace vx {

inline void postIfAlive(DispatchQueue* queue, std::weak_ptr<int> alive, Task task) {
  queue->async([alive = std::move(alive), task = std::move(task)] {
    if (!alive.expired()) task();
  });
}

}  // namespace vx
