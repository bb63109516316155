// A DesktopNotifier for tests: keeps every notification with its click
// callback; click(i) plays the user's click on the i-th one.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "platform/qt/DesktopNotifier.h"

namespace vx::platform {

class RecordingDesktopNotifier final : public DesktopNotifier {
 public:
  struct Entry {
    DesktopNotification notification;
    std::function<void()> onClick;
  };

  bool notify(const DesktopNotification& notification, std::function<void()> onClick) override {
    entries.push_back({notification, std::move(onClick)});
    return accept;
  }

  // Runs the click callback of entry `index` (once; later clicks do nothing).
  void click(size_t index) {
    if (index >= entries.size() || !entries[index].onClick) return;
    auto callback = std::move(entries[index].onClick);
    entries[index].onClick = nullptr;
    callback();
  }

  bool accept = true;  // what notify() answers
  std::vector<Entry> entries;
};

}  // namespace vx::platform
