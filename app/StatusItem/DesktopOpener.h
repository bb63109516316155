// What the status item asks of the desktop: open a web page, open a file or
// folder, show an item in the file manager.
//
// Implementations refuse anything but http/https addresses (openURL) and
// absolute paths (openPath, revealPath); no argument ever reaches a program
// as an option. May be called from any thread; the real implementation hands
// the work to the Qt main thread and returns false only for a refused
// argument.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/StatusItem/BrowserSandbox.h"
#include "app/StatusItem/PrivatePage.h"

namespace vx {

class DesktopOpener {
 public:
  virtual ~DesktopOpener() = default;
  virtual bool openURL(const std::string& url) = 0;
  virtual bool openPath(const std::string& path) = 0;
  virtual bool revealPath(const std::string& path) = 0;
};

// Keeps every request as "url <x>", "open <x>" or "reveal <x>", applying the
// same refusals as the real opener. Thread-safe.
class RecordingDesktopOpener : public DesktopOpener {
 public:
  bool openURL(const std::string& url) override;
  bool openPath(const std::string& path) override;
  bool revealPath(const std::string& path) override;
  std::vector<std::string> calls() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Opens through the desktop: web pages and files with the user's default
// applications, items shown through org.freedesktop.FileManager1 on the
// session bus, or, when no file manager answers there, by opening the folder
// that holds them. Needs a QGuiApplication.
//
// A page address that carries a one-time sign-in code (query item "code")
// never reaches a command line or an environment, where every local user
// could read it in /proc: it is written into a small forwarding page (mode
// 0600, see PrivatePage.h) and the desktop's opener `xdg-open` is given
// that file's address instead. The page goes where the default browser can
// read it: for a browser outside any sandbox into the hand-off folder (by
// default "vexadrive" in $XDG_RUNTIME_DIR, which must be this user's alone
// and not a link, else "run" in ~/.movari); for a snap into
// ~/snap/<instance>/common/vexadrive; for a flatpak into
// ~/.var/app/<application id>/cache/vexadrive. The page is removed
// `keepForwardPage` later (the browser has read it by then), and at the
// latest when the opener is destroyed. Where no such page can be made
// safely (a folder that is not private, a link, a sandbox whose folder is
// missing or unknown), the address goes to `xdg-open` without its code, so
// the page opens and the user signs in on the web; the reason is logged.
class QtDesktopOpener : public DesktopOpener {
 public:
  // `handOffFolder`: the folder for pages for a browser outside any
  // sandbox, whose parent (made when missing) must be this user's and
  // writable by nobody else; empty: the default folder described above.
  explicit QtDesktopOpener(std::string handOffFolder = {},
                           std::chrono::milliseconds keepForwardPage = std::chrono::seconds(30));
  ~QtDesktopOpener() override;
  QtDesktopOpener(const QtDesktopOpener&) = delete;
  QtDesktopOpener& operator=(const QtDesktopOpener&) = delete;

  bool openURL(const std::string& url) override;
  bool openPath(const std::string& path) override;
  bool revealPath(const std::string& path) override;

  // True when `url` holds a query item named "code".
  static bool carriesSignInCode(const std::string& url);
  // The forwarding page's HTML for `url` (HTML-escaped).
  static std::string forwardPage(const std::string& url);

 private:
  // Where pages for `browser` go; nullopt when a sandbox's folder is not
  // known (`why` says so).
  std::optional<PrivatePageFolder> pageFolderFor(const BrowserSandbox& browser,
                                                 std::string& why) const;
  // `url` handed to xdg-open as it is.
  static void openDirectly(const std::string& url);
  // The forwarding page for `url` written in `folder` and handed to
  // xdg-open; without a folder, or when the page cannot be written, the
  // address without its code instead.
  static void handOff(const std::optional<PrivatePageFolder>& folder, std::string why,
                      std::chrono::milliseconds keep, std::shared_ptr<std::mutex> pagesMutex,
                      std::weak_ptr<std::vector<std::string>> pages, const std::string& url);

  PrivatePageFolder folder_;
  std::chrono::milliseconds keep_;
  std::shared_ptr<std::mutex> pagesMutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> pages_ = std::make_shared<std::vector<std::string>>();
};

}  // namespace vx
