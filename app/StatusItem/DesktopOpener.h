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
#include <string>
#include <vector>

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
// is kept off command lines, where every local user could read it in
// /proc, where that can be done: it is written into a small forwarding
// page (mode 0600, in a 0700 folder under $XDG_RUNTIME_DIR, else under
// ~/.movari) and the desktop's opener `xdg-open` is given that file's
// address instead. The page is removed `keepForwardPage` later (the
// browser has read it by then), and at the latest when the opener is
// destroyed. The folder is made 0700 when missing and used only when it is
// a folder of this user that nobody else may enter; otherwise, and when the
// default browser runs sandboxed (a snap or a flatpak, which cannot read
// that folder), the address itself goes to `xdg-open`.
class QtDesktopOpener : public DesktopOpener {
 public:
  // `handOffFolder` empty: the default folder described above.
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
  // True when `folder` is a folder (not a link) owned by this user with no
  // access for anyone else; made with mode 0700 when missing. Never
  // changes the mode of a folder that exists.
  static bool isPrivateFolder(const std::string& folder);
  // True when the desktop's default web browser (xdg-mime's handler of
  // https, looked up among the desktop files) runs in a snap or flatpak
  // sandbox. Blocks for the look-up.
  static bool defaultBrowserIsSandboxed();

 private:
  // `url` handed to xdg-open as it is.
  static void openDirectly(const std::string& url);
  static void handOff(const std::string& folder, std::chrono::milliseconds keep,
                      std::shared_ptr<std::mutex> pagesMutex,
                      std::weak_ptr<std::vector<std::string>> pages, const std::string& url);

  std::string folder_;
  std::chrono::milliseconds keep_;
  std::shared_ptr<std::mutex> pagesMutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> pages_ = std::make_shared<std::vector<std::string>>();
};

}  // namespace vx
