/*
 * Works out the per-user settings and bundle paths from the environment and reads the settings
 * file into a MailHostSettings. Loading starts from the defaults, with bundles off and version 0,
 * and overwrites a field only when its key is present, so a file that cannot be opened or parsed
 * leaves bundles disallowed.
 */
#include "mailplugin/host/MailHostSettings.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace vx::mailhost {

namespace {

std::string xdgDir(const char* variable, const char* fallbackBelowHome) {
  const char* value = std::getenv(variable);
  // Only an absolute path counts: an unset, empty or relative value falls back to the folder below
  // HOME.
  if (value && *value == '/') return value;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/" + fallbackBelowHome;
}

// A setting written as a number, a boolean or a numeric text.
int readNumber(const nlohmann::json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return static_cast<int>(v.get<int64_t>());
  if (v.is_number()) return static_cast<int>(v.get<double>());
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    char* end = nullptr;
    const long n = std::strtol(s.c_str(), &end, 10);
    // Leading digits are enough: "3" and "3x" both give 3, while "x" or an empty text consumes
    // nothing and falls through to 0.
    if (end != s.c_str()) return static_cast<int>(n);
  }
  return 0;
}

}  // namespace

std::string MailHostSettings::settingsPath() {
  return xdgDir("XDG_CONFIG_HOME", ".config") + "/VexaMail/settings.json";
}

std::string MailHostSettings::bundlesDir() {
  return xdgDir("XDG_DATA_HOME", ".local/share") + "/VexaMail/Bundles/";
}

MailHostSettings MailHostSettings::load(const std::string& path) {
  MailHostSettings settings;
  std::ifstream in(path.empty() ? settingsPath() : path);
  if (!in) return settings;
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, bad JSON gives a discarded value, which the is_object test below
  // turns into the defaults.
  const nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (!doc.is_object()) return settings;
  if (auto it = doc.find("EnableBundles"); it != doc.end()) {
    settings.enableBundles = readNumber(*it) != 0;
  }
  if (auto it = doc.find("BundleCompatibilityVersion"); it != doc.end()) {
    settings.bundleCompatibilityVersion = readNumber(*it);
  }
  return settings;
}

}  // namespace vx::mailhost
