// Where the mail host keeps its settings and looks for plug-in bundles.
//
//   settings: ${XDG_CONFIG_HOME:-$HOME/.config}/VexaMail/settings.json, a JSON
//             object. "EnableBundles" (1, "1" or true) switches bundle loading
//             on; "BundleCompatibilityVersion" (a number or numeric text) must
//             be at least kMinBundleCompatibilityVersion.
//   bundles:  ${XDG_DATA_HOME:-$HOME/.local/share}/VexaMail/Bundles/, one
//             folder "<name>.mailbundle" per plug-in.
//
// A missing or unreadable settings file means bundles are off.
#pragma once

#include <string>

namespace vx::mailhost {

inline constexpr int kMinBundleCompatibilityVersion = 3;

struct MailHostSettings {
  bool enableBundles = false;
  int bundleCompatibilityVersion = 0;

  // True when both settings allow loading bundles.
  bool bundlesAllowed() const {
    return enableBundles && bundleCompatibilityVersion >= kMinBundleCompatibilityVersion;
  }

  static std::string settingsPath();
  static std::string bundlesDir();
  // Reads the file at `path` (settingsPath() when empty).
  static MailHostSettings load(const std::string& path = {});
};

}  // namespace vx::mailhost
