/*
 * Posts desktop notifications and turns a click into opening a page, revealing a path or running a
 * stored action. Service notifications read the switch on the caller's thread, then share one
 * posting path on the main queue; user notifications skip the switch and go through a shared click
 * slot. Queued blocks and service clicks hold alive_ weakly and return before touching deps_ once
 * this object is gone.
 */
#include "app/StatusItem/DesktopNotifications.h"

#include <algorithm>
#include <cctype>

#include "app/StatusItem/StatusTexts.h"
#include "foundation/base/Log.h"
#include "foundation/store/DBAccessor.h"

namespace vx {

DesktopNotifications::DesktopNotifications(Deps deps) : deps_(std::move(deps)) {}

std::vector<std::string> DesktopNotifications::allNotificationKinds() {
  return {kNotificationKindDefault, kNotificationKindNote, kNotificationKindOther};
}

std::vector<std::string> DesktopNotifications::defaultNotificationKinds() {
  return {kNotificationKindDefault, kNotificationKindNote};
}

bool DesktopNotifications::isDesktopNotifyEnabled() const {
  std::string value;
  // A failed read of any kind counts as off, and so does any stored text other than exactly "1".
  if (deps_.db.getGlobalSetting("isDesktopNotify", value) != kQVSuccess) return false;
  return value == "1";
}

void DesktopNotifications::showDesktopNotify(const std::string& title, const std::string&,
                                             const std::string& informativeText,
                                             const std::string& context) {
  if (!isDesktopNotifyEnabled()) return;
  postServiceNotify(title, informativeText, context, /*fallBack=*/false);
}

void DesktopNotifications::showActionOutcome(const std::string& title,
                                             const std::string& informativeText,
                                             const std::string& context) {
  // Logged before the switch is read, so the outcome leaves a trace even with notifications turned
  // off.
  VXLogInfo("%@: %@", title, informativeText);
  if (!isDesktopNotifyEnabled()) return;
  postServiceNotify(title, informativeText, context, /*fallBack=*/true);
}

void DesktopNotifications::postServiceNotify(const std::string& title,
                                             const std::string& informativeText,
                                             const std::string& context, bool fallBack) {
  std::weak_ptr<int> alive = alive_;
  deps_.mainQueue.async([this, alive, title, informativeText, context, fallBack] {
    // The weak pointer does not keep the object alive past this check, so the object must not be
    // destroyed on another thread while the block runs.
    if (alive.expired()) return;
    // Kind "myNote"; the subtitle has no place in it.
    std::function<void()> onClick;
    // With no context onClick stays an empty function, so the notifier is handed no click action.
    if (!context.empty()) {
      onClick = [this, alive, context] {
        if (!alive.expired()) notificationClicked(context);
      };
    }
    // The order of the operands matters: notify() runs whatever fallBack says, and its result
    // decides only whether the window below is needed.
    if (deps_.notifier.notify({title, "", informativeText}, std::move(onClick)) || !fallBack) {
      return;
    }
    VXLogInfo("no notification service; the outcome is shown in a window");
    if (deps_.fallback) deps_.fallback(title, informativeText);
  });
}

void DesktopNotifications::showDesktopNotify(const std::string& title, const std::string& subTitle,
                                             const std::string& informativeText,
                                             std::function<void()> clickActionBlock) {
  std::weak_ptr<int> alive = alive_;
  deps_.mainQueue.async([this, alive, title, subTitle, informativeText,
                         block = std::move(clickActionBlock)]() mutable {
    if (alive.expired()) return;
    *desktopNotificationBlock_ = std::move(block);
    // The click closure shares ownership of the slot, so it needs no alive_ check and still works
    // after this object is destroyed.
    auto slot = desktopNotificationBlock_;
    // Every user notification runs whatever the slot holds when clicked.
    deps_.notifier.notify({title, subTitle, informativeText}, [slot] {
      if (*slot) (*slot)();
    });
  });
}

void DesktopNotifications::notificationClicked(const std::string& context) {
  if (context.empty()) return;
  std::string lower = context.substr(0, 4);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "http") {
    deps_.pages.launchURL(context);
    return;
  }
  if (context.front() == '/') {
    deps_.opener.revealPath(context);
    return;
  }
  VXLogInfo("a notification's context is neither a web address nor a path; ignored");
}

}  // namespace vx
