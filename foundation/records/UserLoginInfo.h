// Result of a finished sign-in, passed from the wizard to the hub so sync can
// start: who signed in, their tokens, where the sync folder lives and which
// folders were deselected. Built on one thread and then moved, never shared.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/records/QVDirInfo.h"

namespace vx {

struct UserLoginInfo {
  std::string domain;  // declared; nothing sets it
  std::string name;    // login name as entered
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
