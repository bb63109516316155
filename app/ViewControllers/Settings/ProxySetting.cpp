/*
 * Turns a user's settings row into calls on the API client, choosing between no proxy, the
 * system's settings and a hand-set proxy. The store variant loads the current user's row and hands
 * it to the same function.
 */
#include "app/ViewControllers/Settings/ProxySetting.h"

#include "foundation/base/Log.h"
#include "foundation/store/DBAccessor.h"
#include "sdk/MovariAPIClient.h"

namespace vx {

void applyProxySetting(const UserSettingInfo& setting, MovariAPIClient& client) {
  if (setting.proxyMainType == 0) {
    client.disableAllProxies();
    VXLogInfo("proxy: none");
    return;
  }
  // Any value other than 0 and 2 ends here, so an unexpected one falls back to the system's
  // settings.
  if (setting.proxyMainType != 2) {
    client.disableProxy();
    VXLogInfo("proxy: the system's settings");
    return;
  }
  // Checked before the port is narrowed to 32 bits below; 65535 passes, 0 and 65536 do not.
  if (setting.ip.empty() || setting.port <= 0 || setting.port > 65535) {
    client.disableProxy();
    VXLogError("proxy %@:%lld can't be used; the system's settings apply", setting.ip,
               static_cast<long long>(setting.port));
    return;
  }
  // The client takes 0 as HTTP and 1 or 2 as SOCKS5.
  int32_t type = setting.proxyType == 0 ? 0 : 2;
  // A stored name and password are withheld unless authentication is switched on.
  std::string name = setting.isNeedAuth ? setting.proxyName : std::string();
  std::string password = setting.isNeedAuth ? setting.proxyPassword : std::string();
  client.enableProxy(type, setting.ip, static_cast<int32_t>(setting.port), name, password);
  VXLogInfo("proxy: %@ %@:%lld, credentials: %d", type == 0 ? "HTTP" : "SOCKS5", setting.ip,
            static_cast<long long>(setting.port), name.empty() ? 0 : 1);
}

void applyCurrentUserProxySetting(DBAccessor& store, MovariAPIClient& client) {
  UserSettingInfo setting;
  // If the row can't be loaded, the client keeps the proxy state it had.
  if (store.loadCurUserSettingInfo(setting) != kQVSuccess) return;
  applyProxySetting(setting, client);
}

}  // namespace vx
