#include "foundation/store/StoreSecrets.h"

#include "foundation/base/Log.h"
#include "platform/SecretStore.h"

namespace vx {

StoreSecrets::StoreSecrets(SecretStore& store, std::string dbPath)
    : store_(store), dbPath_(std::move(dbPath)) {}

bool StoreSecrets::isSecretGlobalKey(const std::string& key) {
  return key == "accessToken" || key == "refreshToken";
}

void StoreSecrets::warnOnce() {
  if (!warned_.exchange(true)) {
    VXLogInfo(
        "warning: no Secret Service keeps the sign-in (none answers, or its keyring stays "
        "locked): the tokens and the proxy password are kept in memory only, never in %@; the "
        "next start asks to sign in again",
        dbPath_);
  }
}

void StoreSecrets::put(const std::string& setting, const std::string& user,
                       const std::string& value) {
  SecretStore::Attributes attributes{{"database", dbPath_}, {"setting", setting}};
  if (!user.empty()) attributes["user"] = user;
  if (store_.isAvailable()) {
    if (value.empty()) {
      // A value the service refused earlier may sit in memory: both go.
      store_.clear(attributes);
      store_.remember(attributes, "");
      return;
    }
    if (store_.store(attributes, "VexaDrive " + setting, value) == SecretStore::Result::Ok) {
      store_.remember(attributes, "");
      return;
    }
    // An older value there would come back at the next start: it goes.
    VXLogError("warning: the Secret Service refused the %@", setting);
    store_.clear(attributes);
  }
  // Never in the database in the clear: this run keeps it, the next signs in.
  if (!value.empty()) warnOnce();
  store_.remember(attributes, value);
}

std::optional<std::string> StoreSecrets::get(const std::string& setting, const std::string& user) {
  SecretStore::Attributes attributes{{"database", dbPath_}, {"setting", setting}};
  if (!user.empty()) attributes["user"] = user;
  std::string secret;
  if (store_.recall(attributes, secret)) return secret;
  if (!store_.isAvailable()) return std::nullopt;
  if (store_.lookup(attributes, secret) == SecretStore::Result::Ok) return secret;
  return std::nullopt;
}

void StoreSecrets::putGlobal(const std::string& key, const std::string& value) {
  put(key, "", value);
}

std::optional<std::string> StoreSecrets::getGlobal(const std::string& key) { return get(key, ""); }

void StoreSecrets::putProxyPassword(int64_t userID, const std::string& password) {
  put("proxyPassword", std::to_string(userID), password);
}

std::optional<std::string> StoreSecrets::getProxyPassword(int64_t userID) {
  return get("proxyPassword", std::to_string(userID));
}

void StoreSecrets::clearProxyPassword(int64_t userID) {
  put("proxyPassword", std::to_string(userID), "");
}

}  // namespace vx
