// What the status item asks of the desktop: open a web page, open a file or
// folder, show an item in the file manager.
//
// Implementations refuse anything but http/https addresses (openURL) and
// absolute paths (openPath, revealPath); no argument ever reaches a program
// as an option. May be called from any thread; the real implementation hands
// the work to the Qt main thread and returns false only for a refused
// argument.
#pragma once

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
class QtDesktopOpener : public DesktopOpener {
 public:
  bool openURL(const std::string& url) override;
  bool openPath(const std::string& path) override;
  bool revealPath(const std::string& path) override;
};

}  // namespace vx
