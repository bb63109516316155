// One folder's identity on disk as the local scans last saw it, the way the
// store keeps it for a space: the folder's path (ending in "/"), the device
// and inode of the folder itself, and its birth time in milliseconds (0
// where the file system keeps none).
#pragma once

#include <cstdint>
#include <string>

namespace vx {

struct FolderIdentityRow {
  std::string path;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t birthTime = 0;
};

}  // namespace vx
