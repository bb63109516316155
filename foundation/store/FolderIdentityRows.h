// One folder's or file's identity on disk as the local scans last saw it,
// the way the store keeps it for a space: the item's path (a folder's
// ending in "/"), the device and inode of the item itself (a file reached
// through a link: of the file the link leads to), and its birth time in
// milliseconds (0 where the file system keeps none).
#pragma once

#include <cstdint>
#include <string>

namespace vx {

// Which items a table of identities holds.
enum class IdentityKind { Folders, Files };

struct FolderIdentityRow {
  std::string path;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t birthTime = 0;
};

}  // namespace vx
