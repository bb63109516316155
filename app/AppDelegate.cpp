/*
 * Settles which process is the running instance, brings the launch up in a fixed order, and turns
 * links into desktop shares. Links from the arguments are taken in before the launch and only
 * remembered; applicationDidFinishLaunching() then gives the hub a callback that shares the last
 * one. Once the launch has begun, a link is shared at once. The two flags and event_ carry that
 * choice, so applicationWillFinishLaunching() has to be called first.
 */
#include "app/AppDelegate.h"

#include <QByteArray>
#include <QDBusMessage>
#include <QString>
#include <QUrl>
#include <chrono>
#include <thread>

#include "foundation/base/Log.h"
#include "foundation/base/QVErrorCodes.h"

namespace vx {

AppDelegate::AppDelegate(AppDelegateParts parts, std::vector<std::string> arguments)
    : parts_(std::move(parts)), arguments_(std::move(arguments)) {}

// Gives the name back only when this object claimed it. With instanceAlreadyClaimed set,
// ownsBusName_ stays false and the release is left to whoever made the claim.
AppDelegate::~AppDelegate() {
  if (ownsBusName_ && parts_.bus) parts_.bus->releaseName(platform::kAppBusName);
}

void AppDelegate::trace(const std::string& step) {
  if (parts_.trace) parts_.trace(step);
}

bool AppDelegate::isAppLink(const std::string& text) {
  const std::string prefix = std::string(kURLScheme) + ":";
  // Only the prefix is lowered, so "VexaDrive:hid=7" matches and the rest of the link keeps its
  // case.
  return text.size() >= prefix.size() &&
         QString::fromStdString(text.substr(0, prefix.size())).toLower().toStdString() == prefix;
}

std::vector<std::string> AppDelegate::urlArguments(const std::vector<std::string>& arguments) {
  std::vector<std::string> urls;
  for (size_t i = 1; i < arguments.size(); ++i) {
    if (isAppLink(arguments[i])) urls.push_back(arguments[i]);
  }
  return urls;
}

std::optional<std::vector<std::string>> AppDelegate::shareUserIDs(const std::string& url) {
  // Decoding comes before the search and the split, so an escaped bar separates too:
  // "vexadrive:hid=12%7C34" gives "12" and "34".
  const std::string text = QUrl::fromPercentEncoding(QByteArray::fromStdString(url)).toStdString();
  const auto at = text.find("hid=");
  if (text.empty() || at == std::string::npos) return std::nullopt;
  std::vector<std::string> ids;
  std::string rest = text.substr(at + 4);
  size_t start = 0;
  while (true) {
    const auto bar = rest.find('|', start);
    // The piece after the last bar is added even when empty: "hid=5|" gives "5" and "", and a bare
    // "hid=" gives one empty entry.
    ids.push_back(rest.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return ids;
}

void AppDelegate::applicationWillFinishLaunching() {
  for (const auto& url : urlArguments(arguments_)) handleGetURLEvent(url);
}

bool AppDelegate::applicationDidFinishLaunching() {
  isStartNomarlly_ = true;
  trace("deduplicate");
  if (!deduplicateRunningInstances()) return false;
  if (parts_.onInstanceClaimed) parts_.onInstanceClaimed();
  trace("tray");
  showTrayicon();
  trace("tooltip");
  parts_.logger.startWith(&parts_.statusItem.statusItemView());
  trace("rename");
  if (renameBundleNameIfNeed()) return false;
  trace("autostart");
  restoreAutoStartIfNeed();
  trace("client");
  // The identity is set before the hub starts, because the hub is built around this same client.
  parts_.client.setClientID(parts_.clientID);
  parts_.client.setClientSecret(parts_.clientSecret);
  parts_.client.setErrorCallbackBlock([](const std::string& line) { VXLogError("%@", line); });
  trace("hub");
  if (isStartByEvent_) {
    // A link that arrived before the launch: its share starts once the
    // hub has signed the user in, with the link kept last.
    parts_.hub.startWithCallback([this] { startCastrelForAppleEvent(event_); });
  } else {
    parts_.hub.startWithCallback(nullptr);
  }
  return true;
}

void AppDelegate::applicationWillTerminate() { parts_.hub.close(); }

bool AppDelegate::claimSingleInstance(platform::SessionBus* bus, const std::string& lockPath,
                                      const std::vector<std::string>& urls,
                                      std::unique_ptr<platform::InstanceLock>& lock,
                                      std::chrono::milliseconds waitForPrevious) {
  const auto deadline = std::chrono::steady_clock::now() + waitForPrevious;
  // Sleeps 100 ms and allows another round until the deadline. With the default wait of zero the
  // first call already refuses, so the claim is tried once.
  const auto mayWait = [&] {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return true;
  };
  for (;;) {
    if (bus && bus->isConnected()) {
      const auto claim = bus->claimName(platform::kAppBusName);
      if (claim == platform::SessionBus::Claim::Owned) return true;
      // Any answer other than Owned or Taken falls through to the lock file, just as a missing bus
      // does.
      if (claim == platform::SessionBus::Claim::Taken) {
        if (mayWait()) continue;
        // The running instance opens the links this start was given.
        for (const auto& url : urls) {
          QDBusMessage call = QDBusMessage::createMethodCall(
              platform::kAppBusName, platform::kAppObjectPath, platform::kAppInterface, "openURL");
          call << QString::fromStdString(url);
          // Blocks for up to 5000 ms per link, so the links go over one after another before this
          // start ends.
          bus->connection().call(call, QDBus::Block, 5000);
        }
        return false;
      }
    }
    // No session bus: a lock file decides.
    lock = std::make_unique<platform::InstanceLock>(lockPath);
    if (lock->tryLock()) return true;
    if (!mayWait()) return false;
  }
}

bool AppDelegate::deduplicateRunningInstances() {
  if (parts_.instanceAlreadyClaimed) return true;
  const bool owned =
      claimSingleInstance(parts_.bus, parts_.lockPath, urlArguments(arguments_), lock_);
  // No wait is passed above, so there is a single round and lock_ stays null when the bus granted
  // the name. Only then does the destructor have a name to release.
  ownsBusName_ = owned && !lock_;
  return owned;
}

void AppDelegate::showTrayicon() { parts_.statusItem.showConnecting(); }

bool AppDelegate::renameBundleNameIfNeed() { return false; }

void AppDelegate::restoreAutoStartIfNeed() {
  for (size_t i = 1; i < arguments_.size(); ++i) {
    if (arguments_[i] == kRenameBundleArgString && parts_.addAppAsLoginItem) {
      parts_.addAppAsLoginItem();
    }
  }
}

bool AppDelegate::handleGetURLEvent(const std::string& url) {
  if (!isAppLink(url)) {
    // Any local program can call the bus: only what the desktop would hand
    // to this application as a link of its scheme counts as one.
    VXLogInfo("link refused: not a %@: link", std::string(kURLScheme));
    return false;
  }
  // Each accepted link overwrites the one before: of two links in the arguments, only the second
  // is shared once the hub has started.
  event_ = url;
  isStartByEvent_ = true;
  if (isStartNomarlly_) startCastrelForAppleEvent(url);
  return true;
}

void AppDelegate::startCastrelForAppleEvent(const std::string& url) {
  const auto ids = shareUserIDs(url);
  if (!ids) return;
  // The identifiers are passed on as split, empty ones included; judging them is left to the
  // casting side, whose result code decides between silence, a log line and the alert.
  const int32_t result = parts_.casting.startShareWithUsers(*ids);
  if (result == kQVInvalidArgument) {
    // A link naming no usable user is not a busy cast: telling the user so
    // would mislead; the link is dropped.
    VXLogInfo("share link ignored: it names no valid user");
  } else if (result != 0) {
    parts_.alerts.run({kCastrelBusyMessage, kCastrelBusyInformative, "确定", ""});
  }
}

void AppDelegate::showStatusItemMenu() {
  auto& item = parts_.statusItem;
  // The current state is asked of the item rather than kept here, so the toggle starts from
  // whatever the item reports.
  item.setActiveIcon(!item.hasActiveIcon());
  item.popUpMenu();
}

}  // namespace vx
