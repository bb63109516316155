// Desktop notifications (the bubbles of the desktop's notification service).
//
// notify() shows one notification; when the user clicks it (or its default
// action) the click callback runs once, on the main thread. A notifier that
// cannot reach a notification service drops the notification and reports
// false. The texts are shown as plain text (no markup is interpreted).
//
// Threading: main thread only.
#pragma once

#include <functional>
#include <string>

namespace vx::platform {

struct DesktopNotification {
  std::string title;
  std::string subTitle;  // may be empty
  std::string body;
};

class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;
  // Shows `notification`; `onClick` (may be empty) runs when it is clicked.
  // True when the notification service took it.
  virtual bool notify(const DesktopNotification& notification, std::function<void()> onClick) = 0;
};

}  // namespace vx::platform
