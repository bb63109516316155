/*
 * Keeps preferences as one JSON object on disk, with no copy in memory: a getter parses the file,
 * a setter parses it, changes one key and writes the whole object back. The Locked helpers expect
 * mutex_ to be held by their caller; the typed getters leave locking to objectForKey.
 */
#include "app/Integration/UserDefaults.h"

#include "foundation/base/Log.h"
#include "platform/AtomicFile.h"

namespace vx {

UserDefaults::UserDefaults(std::string filePath) : path_(std::move(filePath)) {}

UserDefaults& UserDefaults::standardUserDefaults() {
  static UserDefaults defaults(defaultFilePath());
  return defaults;
}

std::string UserDefaults::defaultFilePath() {
  return platform::xdgConfigHome() + "/VexaDrive/defaults.json";
}

nlohmann::json UserDefaults::readLocked() const {
  std::string text;
  if (platform::readWholeFile(path_, text) != 0) return nlohmann::json::object();
  // With exceptions off, bad JSON gives a discarded value, which fails is_object() just as an
  // array or a number does.
  nlohmann::json all = nlohmann::json::parse(text, nullptr, false);
  // A damaged file must not stop the application: it reads as empty.
  if (!all.is_object()) return nlohmann::json::object();
  return all;
}

bool UserDefaults::writeLocked(const nlohmann::json& all) {
  int rc = platform::writeFileAtomically(path_, all.dump(2) + "\n", 0600);
  if (rc != 0) {
    VXLogError("can't write the preferences file %@: errno %d", path_, rc);
    return false;
  }
  return true;
}

std::optional<nlohmann::json> UserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  nlohmann::json all = readLocked();
  auto it = all.find(key);
  if (it == all.end()) return std::nullopt;
  return *it;
}

std::optional<bool> UserDefaults::boolForKey(const std::string& key) const {
  auto v = objectForKey(key);
  if (!v) return std::nullopt;
  if (v->is_boolean()) return v->get<bool>();
  // 0 reads as false and other integers as true; 1.0 or "1" gives nullopt.
  if (v->is_number_integer()) return v->get<int64_t>() != 0;
  return std::nullopt;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  auto v = objectForKey(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

bool UserDefaults::setObject(const std::string& key, const nlohmann::json& value) {
  // Held from read to write: otherwise two threads setting different keys could start from the
  // same object, and the later write would drop the other's key.
  std::lock_guard lock(mutex_);
  nlohmann::json all = readLocked();
  all[key] = value;
  return writeLocked(all);
}

bool UserDefaults::removeObjectForKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  nlohmann::json all = readLocked();
  // An absent key is a success and leaves the file untouched.
  if (all.erase(key) == 0) return true;
  return writeLocked(all);
}

}  // namespace vx
