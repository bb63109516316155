// A space the engine keeps in sync for the current account: its own space or
// one of its team spaces. Only userID, userType, groupName and localVersion
// are persisted (table nd_groups, one row per source); everything else is
// rebuilt at run time.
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
