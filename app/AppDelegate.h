// The launch of the application and its answers to the desktop: makes sure
// one instance runs, shows the status item, binds the logger's tooltip to
// it, restores the autostart entry after a rename relaunch, configures the
// service client and starts the hub. It also turns a vexadrive: link (the
// URL-scheme handler of the .desktop file, or a link forwarded over the
// session bus by a second start) into a desktop share.
//
// Threading: main thread only. The parts are not owned and must outlive it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/CastingEntry.h"
#include "app/StatusItemControl.h"
#include "app/UIScheduler.h"
#include "app/UserAlerts.h"
#include "foundation/base/QVLogger.h"
#include "platform/qt/InstanceLock.h"
#include "platform/qt/SessionBus.h"
#include "sdk/MovariAPIClient.h"

namespace vx {

inline constexpr const char* kRenameBundleArgString = "RenameBundleArg";
inline constexpr const char* kAppBundleIdentifier = "com.halvorn.VexaDrive";
// The links the application opens: vexadrive:<anything>hid=<id>|<id>...
inline constexpr const char* kURLScheme = "vexadrive";
inline constexpr const char* kCastrelBusyMessage = "提示";
inline constexpr const char* kCastrelBusyInformative = "正在进行一个演示，暂时不能分享桌面";

struct AppDelegateParts {
  StatusItemControl& statusItem;
  QVLogger& logger;
  MovariAPIClient& client;
  UIScheduler& hub;
  CastingEntry& casting;
  UserAlerts& alerts;
  // The session bus, or null when none answers (the lock file decides then).
  platform::SessionBus* bus = nullptr;
  // The lock file used without a session bus ("<home>/.movari/VexaDrive.lock").
  std::string lockPath;
  // Adds the application to the desktop's autostart entries.
  std::function<void()> addAppAsLoginItem;
  // The OAuth identity handed to the client at every launch.
  std::string clientID;
  std::string clientSecret;
  // The program made sure of the single instance before building its parts
  // (claimSingleInstance); the launch step then has nothing left to do.
  bool instanceAlreadyClaimed = false;
  // Runs once this process is the only instance, before anything else of
  // the launch (the application exports its bus objects there).
  std::function<void()> onInstanceClaimed;
  // Called with the name of each launch step as it runs (tests; may be empty).
  std::function<void(const std::string&)> trace;
};

class AppDelegate {
 public:
  AppDelegate(AppDelegateParts parts, std::vector<std::string> arguments);
  ~AppDelegate();

  // True for a link of the application's own scheme (vexadrive:..., the
  // scheme in any case).
  static bool isAppLink(const std::string& text);
  // The links among the arguments (vexadrive:...).
  static std::vector<std::string> urlArguments(const std::vector<std::string>& arguments);
  // The user identifiers a link names after its first "hid=", split at "|"
  // (empty parts kept); nullopt when the decoded link is empty or has no
  // "hid=".
  static std::optional<std::vector<std::string>> shareUserIDs(const std::string& url);

  // Makes this process the only instance: owns the bus name, or without a
  // session bus locks `lockPath` (kept in `lock`). When another instance
  // runs, hands it the links among `urls` (over the bus) and answers false.
  // A relaunch passes `waitForPrevious`: the instance it replaces may still
  // be shutting down, so the claim is tried again (blocking, every 100 ms)
  // until it succeeds or that time has passed.
  static bool claimSingleInstance(platform::SessionBus* bus, const std::string& lockPath,
                                  const std::vector<std::string>& urls,
                                  std::unique_ptr<platform::InstanceLock>& lock,
                                  std::chrono::milliseconds waitForPrevious = {});

  // Before the launch: nothing to register here; links arrive through
  // handleGetURLEvent() (from the arguments or from the bus).
  void applicationWillFinishLaunching();
  // The launch sequence. False when this process must end at once (another
  // instance runs); nothing of the hub or the store was touched then.
  bool applicationDidFinishLaunching();
  void applicationWillTerminate();

  // A link to open: kept, and started now when the launch has begun. Only
  // links of the application's scheme are taken, from the command line and
  // from the bus alike; anything else is logged and refused (false).
  bool handleGetURLEvent(const std::string& url);
  void startCastrelForAppleEvent(const std::string& url);
  // The status item was clicked.
  void showStatusItemMenu();

  // Launch steps.
  bool deduplicateRunningInstances();
  void showTrayicon();
  // Moves an install under the old name; there is no such install on this
  // system, so this never relaunches.
  bool renameBundleNameIfNeed();
  void restoreAutoStartIfNeed();

  bool isStartNomarlly() const { return isStartNomarlly_; }
  bool isStartByEvent() const { return isStartByEvent_; }
  const std::string& event() const { return event_; }

 private:
  void trace(const std::string& step);

  AppDelegateParts parts_;
  std::vector<std::string> arguments_;
  bool isStartNomarlly_ = false;
  bool isStartByEvent_ = false;
  std::string event_;
  std::unique_ptr<platform::InstanceLock> lock_;
  bool ownsBusName_ = false;
};

}  // namespace vx
