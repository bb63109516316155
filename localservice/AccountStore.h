// Accounts and their feature switches (plugins) in the service's database.
//
// Passwords are kept as salted PBKDF2 hashes only. Feature settings are kept
// as the JSON text the client sent, because the service must hand the
// network-drive password back (in its transport form) on request.
// Thread-safe: every operation is one unit under the database lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "localservice/Database.h"
#include "localservice/ServiceClock.h"

namespace movari::local {

struct Account {
  int64_t id = 0;
  std::string name;
  std::string displayName;
  int64_t maxQuota = 0;
  int64_t currentQuota = 0;
  int64_t recycleQuota = 0;
};

struct Plugin {
  int64_t accountID = 0;
  int32_t pluginType = 0;
  std::string pluginName;
  int64_t spaceID = 0;
  int32_t status = 0;
  std::string features;  // JSON text as sent by the client, may be empty
};

// The plugin type of the network drive and the name the service gives it.
inline constexpr int32_t kNetworkDrivePluginType = 2;
inline constexpr const char* kNetworkDrivePluginName = "DISK_DRIVE";

class AccountStore {
 public:
  AccountStore(Database& db, const ServiceClock& clock) : db_(db), clock_(clock) {}

  // New account; 0 when the name is empty or taken.
  int64_t add(const std::string& name, const std::string& password, const std::string& displayName,
              int64_t maxQuota, int64_t currentQuota, int64_t recycleQuota);
  std::optional<Account> byID(int64_t id) const;
  std::optional<Account> byName(const std::string& name) const;
  // The account when name and password match, otherwise nothing.
  std::optional<Account> authenticate(const std::string& name, const std::string& password) const;
  bool setPassword(int64_t id, const std::string& password);
  bool setQuota(int64_t id, int64_t currentQuota, int64_t maxQuota);

  std::vector<Plugin> plugins(int64_t accountID) const;
  std::optional<Plugin> plugin(int64_t accountID, int32_t pluginType) const;
  // Creates or updates the account's switch of that type.
  bool setPlugin(int64_t accountID, int32_t pluginType, bool open, const std::string& features);

 private:
  Database& db_;
  const ServiceClock& clock_;
};

}  // namespace movari::local
