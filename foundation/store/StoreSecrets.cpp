#include "foundation/store/StoreSecrets.h"

#include "foundation/base/Log.h"
#include "platform/SecretStore.h"

namespace vx {

StoreSecrets::StoreSecrets(SecretStore& store, std::string dbPath)
    : store_(store), dbPath_(std::move(dbPath)) {}

bool StoreSecrets::isSecretGlobalKey(const std::string& key) {
  return key == "accessToken" || key == "refreshToken";
}

bool StoreSecrets::available() { return store_.isAvailable(); }

void StoreSecrets::warnOnce() {
  if (!warned_.exchange(true)) {
    VXLogInfo(
        "warning: no Secret Service answers; the tokens and the proxy password stay in %@ (mode "
        "0600)",
        dbPath_);
  }
}

bool StoreSecrets::put(const std::string& setting, const std::string& user,
                       const std::string& value) {
  SecretStore::Attributes attributes{{"database", dbPath_}, {"setting", setting}};
  if (!user.empty()) attributes["user"] = user;
  if (!store_.isAvailable()) {
    if (!value.empty()) warnOnce();
    return false;
  }
  if (value.empty()) return store_.clear(attributes) == SecretStore::Result::Ok;
  std::string label = "VexaDrive " + setting;
  if (store_.store(attributes, label, value) == SecretStore::Result::Ok) return true;
  VXLogError("warning: the Secret Service refused the %@; it stays in the database", setting);
  return false;
}

std::optional<std::string> StoreSecrets::get(const std::string& setting, const std::string& user) {
  if (!store_.isAvailable()) return std::nullopt;
  SecretStore::Attributes attributes{{"database", dbPath_}, {"setting", setting}};
  if (!user.empty()) attributes["user"] = user;
  std::string secret;
  if (store_.lookup(attributes, secret) == SecretStore::Result::Ok) return secret;
  return std::nullopt;
}

bool StoreSecrets::putGlobal(const std::string& key, const std::string& value) {
  return put(key, "", value);
}

std::optional<std::string> StoreSecrets::getGlobal(const std::string& key) { return get(key, ""); }

bool StoreSecrets::putProxyPassword(int64_t userID, const std::string& password) {
  return put("proxyPassword", std::to_string(userID), password);
}

std::optional<std::string> StoreSecrets::getProxyPassword(int64_t userID) {
  return get("proxyPassword", std::to_string(userID));
}

void StoreSecrets::clearProxyPassword(int64_t userID) {
  if (store_.isAvailable()) put("proxyPassword", std::to_string(userID), "");
}

}  // namespace vx
