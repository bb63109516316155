// Keeps the store's secrets (the access and refresh tokens, each account's
// proxy password) in the Secret Service, scoped to one database file.
//
// When no Secret Service answers, or it refuses to store a value (a locked
// keyring whose unlock prompt was cancelled), the value is kept in the
// SecretStore's memory only (SecretStore::remember): it is never written to
// the database, so with the process-wide SecretStore it is gone when the
// process ends and the user signs in again at the next start. One warning
// is logged per store, never with the secret.
// Threading: any thread (the SecretStore serialises its calls).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace vx {

class SecretStore;

class StoreSecrets {
 public:
  StoreSecrets(SecretStore& store, std::string dbPath);

  // True for the global keys whose values are secrets.
  static bool isSecretGlobalKey(const std::string& key);

  // Keeps `value` (an empty one clears it) in the Secret Service, else in
  // memory for this run; the database holds the empty text either way.
  void putGlobal(const std::string& key, const std::string& value);
  std::optional<std::string> getGlobal(const std::string& key);
  void putProxyPassword(int64_t userID, const std::string& password);
  std::optional<std::string> getProxyPassword(int64_t userID);
  void clearProxyPassword(int64_t userID);

 private:
  void put(const std::string& setting, const std::string& user, const std::string& value);
  std::optional<std::string> get(const std::string& setting, const std::string& user);
  void warnOnce();
  SecretStore& store_;
  const std::string dbPath_;
  std::atomic<bool> warned_{false};
};

}  // namespace vx
