// One folder's or file's identity on disk as the local scans last saw it,
// the way the store keeps it for a space: the item's path (a folder's
// ending in "/") and its identity (a file reached through a link: of the
// file the link leads to), in the form that outlives the run (keptForm()).
// For a link to a folder, its path and the identity of the folder it led
// to (LinkTargets).
#pragma once

#include <cstdint>
#include <string>

#include "foundation/base/DiskIdentity.h"

namespace vx {

// Which items a table of identities holds: folders and files by their
// own identity, or folder links by the identity of the folder they lead to.
enum class IdentityKind { Folders, Files, LinkTargets };

struct IdentityRow {
  std::string path;
  DiskIdentity identity;
};

}  // namespace vx
