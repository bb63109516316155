// The application's own small preferences ("user defaults"): a JSON object
// kept in $XDG_CONFIG_HOME/VexaDrive/defaults.json. Holds the few values
// that do not live in the store: the Mail integration switch and the mail
// host's compatibility identifiers, and the casting hot key.
//
// Every set/remove rewrites the whole file at once (written aside, flushed,
// renamed over the old one; created 0600), so a crash leaves the old or the
// new file, never a mix. An unreadable or malformed file reads as empty; it
// is replaced by the next write. The file is read at each get, so two
// instances on one path see each other's writes.
//
// Threading: one mutex guards each instance; any thread may call it.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vx {

class UserDefaults {
 public:
  explicit UserDefaults(std::string filePath);

  // The process's defaults at the path above (XDG_CONFIG_HOME read once, at
  // first use).
  static UserDefaults& standardUserDefaults();
  // $XDG_CONFIG_HOME/VexaDrive/defaults.json, read from the environment now.
  static std::string defaultFilePath();

  const std::string& filePath() const { return path_; }

  // The value under `key`, or nullopt when absent.
  std::optional<nlohmann::json> objectForKey(const std::string& key) const;
  // Convenience readers: nullopt when absent or of another type.
  std::optional<bool> boolForKey(const std::string& key) const;
  std::optional<std::string> stringForKey(const std::string& key) const;

  // Stores `value` under `key` and writes the file. False (logged) when the
  // file could not be written; the file then holds the earlier values.
  [[nodiscard]] bool setObject(const std::string& key, const nlohmann::json& value);
  [[nodiscard]] bool removeObjectForKey(const std::string& key);

 private:
  nlohmann::json readLocked() const;
  bool writeLocked(const nlohmann::json& all);

  std::string path_;
  mutable std::mutex mutex_;
};

}  // namespace vx
