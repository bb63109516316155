// Keeps the store's secrets (the access and refresh tokens, each account's
// proxy password) in the Secret Service, scoped to one database file.
//
// When no Secret Service answers, put() reports false and the caller keeps
// the value in the database (0600); one warning is logged per store, never
// with the secret. Threading: called on the store queue.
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

  // Keeps `value` (an empty one clears it). True when the Secret Service now
  // holds it, so that the database should hold the empty text.
  bool putGlobal(const std::string& key, const std::string& value);
  std::optional<std::string> getGlobal(const std::string& key);
  bool putProxyPassword(int64_t userID, const std::string& password);
  std::optional<std::string> getProxyPassword(int64_t userID);
  void clearProxyPassword(int64_t userID);

  bool available();

 private:
  bool put(const std::string& setting, const std::string& user, const std::string& value);
  std::optional<std::string> get(const std::string& setting, const std::string& user);
  void warnOnce();

  SecretStore& store_;
  const std::string dbPath_;
  std::atomic<bool> warned_{false};
};

}  // namespace vx
