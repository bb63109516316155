/*
 * Links folders into an owning tree and derives a node's position from its parent's child list.
 */
#include "app/ViewControllers/SelectSync/DirNode.h"

#include <algorithm>

namespace vx {

DirNode::DirNode(const QVDirInfo& info, DirNode* parent, int state)
    : dirID(info.dirID),
      dirName(info.dirName),
      dirAbsPath(info.dirAbsPath),
      parentDirNode(parent),
      syncState(state) {}

bool DirNode::isSubNodesAllSync() const {
  return std::all_of(subDirNodes.begin(), subDirNodes.end(),
                     [](const auto& c) { return c->syncState == AllSync; });
}

// The pointer stays valid through later appends: a growing vector moves the owning pointers, not
// the nodes.
DirNode* DirNode::append(std::unique_ptr<DirNode> child) {
  subDirNodes.push_back(std::move(child));
  return subDirNodes.back().get();
}

// Linear search; a node not yet appended to its parent also gives -1.
int DirNode::row() const {
  if (!parentDirNode) return -1;
  const auto& siblings = parentDirNode->subDirNodes;
  for (size_t i = 0; i < siblings.size(); ++i) {
    if (siblings[i].get() == this) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace vx
