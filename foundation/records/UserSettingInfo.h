// One nd_user_setting_info row: an account's root folder, proxy, bandwidth
// limits and network-drive state. A new record, and clearAll(), give the
// defaults below. The proxy password travels in the record; the store keeps
// it in the Secret Service where one answers.
//
// A new account starts on the desktop's proxy, proxyMainType 1
// ("使用系统代理设置"), so the network that let it sign in keeps working
// afterwards; 0 ("不使用代理") is a choice the user makes, never a default.
// Accounts the store already knows keep the value stored for them.
#pragma once

#include <cstdint>
#include <string>

namespace vx {

struct UserSettingInfo {
  int64_t userID = 0;
  std::string name;           // account name
  std::string rootDir;        // ends in "/"
  int32_t proxyMainType = 1;  // 0 none, 1 the system's, 2 set by hand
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
