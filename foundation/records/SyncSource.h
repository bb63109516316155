// One synchronised space of the signed-in account: the personal space or a
// team space. The store keeps one nd_groups row per source (userID, userType,
// groupName, localVersion); the other fields live only in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vx {

struct SyncSource {
  int64_t userID = 0;  // the space: the account itself, or the team space
  int32_t userType = 0;
  std::string groupName;  // local folder name of a team space
  int64_t localVersion = 0;
  int64_t serverVersion = 0;
  bool isServerChanged = false;
  bool isLocalChanged = false;
  std::vector<std::string> excludeDirs;
};

}  // namespace vx
