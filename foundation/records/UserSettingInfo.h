// One nd_user_setting_info row: an account's root folder, proxy, bandwidth
// limits and network-drive state. A new record, and clearAll(), give the
// defaults below. The proxy password travels in the record; the store keeps
// it in the Secret Service where one answers.
#pragma once

#include <cstdint>
#include <string>

namespace vx {

struct UserSettingInfo {
  int64_t userID = 0;
  std::string name;     // account name
  std::string rootDir;  // ends in "/"
  int32_t proxyMainType = 0;
  int32_t proxyType = 0;
  std::string ip;
  int64_t port = 8080;
  bool isNeedAuth = false;
  std::string proxyName;
  std::string proxyPassword;
  int32_t downBandwidthType = 0;
  int32_t upBandwidthType = 0;
  int64_t maxDownloadSpeed = 50;
  int64_t maxUploadSpeed = 10;
  int32_t sambaStatus = 0;  // 1 when the network drives were mounted

  void clearAll() { *this = UserSettingInfo(); }
};

}  // namespace vx
