// Helpers shared by the upload tasks: the path of an item inside its space
// (for log lines), the look-up of the service identifier of the folder
// that is to hold a new or moved item, and the free room of a space.
//
// Called on the task processor queue while a task runs; they read the store
// and the sync sources, which nothing changes while a task runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/base/QVErrorCodes.h"
#include "sdk/QuotaInfo.h"
#include "sync/tasks/SyncContext.h"

namespace vx {

// The part of `absPath` after the space's root folder `rootDir` (ending in
// "/"), keeping that final "/" as first character: "/home/u/Disk/a/b.txt"
// below "/home/u/Disk/" gives "/a/b.txt". A path outside the root is
// returned unchanged.
std::string pathInSpace(const std::string& rootDir, const std::string& absPath);

// The service identifier of the folder holding `itemPath` in the space of
// `targetUserID`: 0 for the space's root folder, else the synchronised
// folder row at that path. When that folder has no synchronised row, the
// parked folder rows from `clearFromPath` upward are dropped and
// kQVTaskCancelled is returned; nothing is sent to the service then.
[[nodiscard]] QVResult resolveParentDirID(SyncContext& ctx, int64_t targetUserID,
                                          const std::string& itemPath,
                                          const std::string& clearFromPath, int64_t& parentID);

// The free room in bytes of the space of `targetUserID` from a quota
// listing (quotas are counted in KB), or nothing when the listing has no
// entry for that space.
std::optional<int64_t> freeBytesOfSpace(const std::optional<std::vector<QuotaInfo>>& quotas,
                                        int64_t targetUserID);

}  // namespace vx
