// Which sandbox, if any, the user's web browser runs in, as far as its
// desktop entry tells: snapd and flatpak install entries that start the
// browser through their own launchers and name the snap or the application.
//
// A sandboxed browser reads only its own folders (and what the desktop
// hands it through a portal), so files meant for it are put there. Value
// type; any thread.
#pragma once

#include <string>

namespace vx {

struct BrowserSandbox {
  enum class Kind { kNone, kSnap, kFlatpak };
  Kind kind = Kind::kNone;
  // The snap's instance name or the flatpak's application id, only when
  // the entry names a well-formed one (safe as a single path component);
  // empty otherwise, and always for kNone.
  std::string name;

  // Reads a desktop entry: `path` tells where it was installed from,
  // `content` is the entry's text.
  static BrowserSandbox ofDesktopEntry(const std::string& path, const std::string& content);

  // The entry that opens local web pages for the user (xdg-mime's default
  // for text/html, else for https addresses), looked up among the desktop's
  // application folders. Starts xdg-mime and blocks for it (5 s at most);
  // kNone when nothing is known.
  static BrowserSandbox ofDefaultBrowser();
};

}  // namespace vx
