// The hub's two kinds of desktop notification.
//
// - Service notifications (showDesktopNotify with a context): shown only
//   while the global setting "isDesktopNotify" is "1" (a missing key counts
//   as off), always of the kind "myNote", subtitle never shown. A click
//   opens the context: an http(s) address through SignedInPages::launchURL
//   (signed in only on the service's own site; nothing but http/https
//   opens), an absolute path shown in the file manager; anything else,
//   including a text starting with "-", does nothing.
// - User notifications (showDesktopNotify with a click action): always
//   shown. One slot holds the click action of the most recent one: a click
//   on any of them runs that action, or nothing when the most recent came
//   without one.
//
// - Outcomes of the user's own actions (showActionOutcome: the support
//   upload, a copy into the folder, the end of the sign-in wizard) are
//   service notifications that are always logged and, when no notification
//   service takes them, shown through `fallback` (a small window) instead of
//   being lost.
//
// Threading: all kinds may be called from any thread (they hop to the main
// queue); clicks arrive on the main thread. Every reference in Deps must
// outlive this object.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/StatusItem/DesktopOpener.h"
#include "app/StatusItem/SignedInPages.h"
#include "foundation/dispatch/DispatchQueue.h"
#include "platform/qt/DesktopNotifier.h"

namespace vx {

class DBAccessor;

class DesktopNotifications {
 public:
  struct Deps {
    platform::DesktopNotifier& notifier;
    DBAccessor& db;
    SignedInPages& pages;
    DesktopOpener& opener;
    DispatchQueue& mainQueue;
    // Shows an action's outcome when no notification service took it (main
    // thread); empty: nothing more is shown.
    std::function<void(const std::string& title, const std::string& text)> fallback = {};
  };

  explicit DesktopNotifications(Deps deps);

  // The kinds the service side knows: all of them, and those on by default.
  static std::vector<std::string> allNotificationKinds();
  static std::vector<std::string> defaultNotificationKinds();

  void showDesktopNotify(const std::string& title, const std::string& subTitle,
                         const std::string& informativeText, const std::string& context);
  void showDesktopNotify(const std::string& title, const std::string& subTitle,
                         const std::string& informativeText,
                         std::function<void()> clickActionBlock);

  // The outcome of an action the user started: logged, then a service
  // notification (following "isDesktopNotify"); when the switch is on but no
  // notification service takes it, the fallback shows it.
  void showActionOutcome(const std::string& title, const std::string& informativeText,
                         const std::string& context = {});

  // What a click on a service notification does with its context.
  void notificationClicked(const std::string& context);
  // "isDesktopNotify" read now.
  bool isDesktopNotifyEnabled() const;

 private:
  // Hops to the main queue and posts a service notification whose click
  // opens `context` (nothing when empty). With `fallBack`, one that no
  // notification service takes goes to deps_.fallback.
  void postServiceNotify(const std::string& title, const std::string& informativeText,
                         const std::string& context, bool fallBack);

  Deps deps_;
  // The one slot of the user notifications' click action (main thread).
  std::shared_ptr<std::function<void()>> desktopNotificationBlock_ =
      std::make_shared<std::function<void()>>();
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace vx
