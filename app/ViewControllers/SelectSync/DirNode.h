// One folder of the selective-sync tree with its check-box state.
//
// A node owns its children; the link to the parent does not own, so a tree
// lives and dies with its root. Plain data, no locking: a tree belongs to the
// thread that built it (the UI thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/records/QVDirInfo.h"

namespace vx {

// Check-box states of a folder.
enum DirSyncState : int {
  AllSync = 1,    // the folder and everything below it are synchronised
  NoSync = 0,     // excluded, or below an excluded folder
  PartSync = -1,  // synchronised, but something below it is excluded
};

class DirNode {
 public:
  // Takes identifier, name and path from `info`. The new node is not added
  // to the parent's children: the caller appends it.
  DirNode(const QVDirInfo& info, DirNode* parent, int syncState);

  int64_t dirID = 0;       // 0 for the root, the team-space root and the space nodes
  std::string dirName;     // shown in the row
  std::string dirAbsPath;  // root-relative, with a leading and a trailing "/"
  DirNode* parentDirNode;  // not owned; null for the root
  std::vector<std::unique_ptr<DirNode>> subDirNodes;  // display order
  int syncState;

  // True when every child is AllSync (also when there is no child).
  bool isSubNodesAllSync() const;
  // Appends `child` and returns it.
  DirNode* append(std::unique_ptr<DirNode> child);
  // Position among the parent's children; -1 for the root.
  int row() const;
};

}  // namespace vx
