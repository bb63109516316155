// What the login wizard hands to the hub: the account, its tokens, the root
// folder and the folders left out. Filled by one thread, then handed on.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/records/QVDirInfo.h"

namespace vx {

struct UserLoginInfo {
  std::string domain;  // declared; nothing sets it
  std::string name;    // the account name typed in the wizard
  std::string accessToken;
  std::string refreshToken;
  std::string displayName;
  int64_t userID = 0;
  bool usePreviousSetting = false;  // keep the settings stored for this account
  bool isSelectSync = false;
  std::string rootDir;  // ends in "/"
  std::vector<std::string> excludeDirs;
  bool isCached = false;  // the two folder caches hold a finished listing
  std::vector<QVDirInfo> myFoldersCache;
  std::map<std::string, std::vector<QVDirInfo>> groupFoldersCache;  // team-space name -> folders
};

}  // namespace vx
