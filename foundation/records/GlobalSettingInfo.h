// The process-wide settings of nd_global_setting. A new record, and
// clearAll(), give the defaults below. The store fills it with
// DBAccessor::getGlobalSettingInfo (which never fills the tokens).
#pragma once

#include <cstdint>
#include <string>

namespace vx {

struct GlobalSettingInfo {
  int64_t curUserID = 0;
  std::string accessToken;
  std::string refreshToken;
  bool isDesktopNotify = true;
  bool isAutoRun = true;
  bool isLanSync = false;
  bool isHttpsProtection = false;  // key "isHttps"
  std::string computerName;

  void clearAll() { *this = GlobalSettingInfo(); }
};

}  // namespace vx
