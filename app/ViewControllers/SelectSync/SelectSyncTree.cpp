/*
 * Keeps a folder tree's check-box states in step with a working list of excluded paths.
 * fulfillAbsPathAndSort() has to complete and sort the listings before buildDirNodes() makes nodes
 * of them. A click then changes both sides: setNode() spreads the state through the tree,
 * updateTempExcludeDirs() rewrites the list, and syncCaseTwins() realigns folders that differ only
 * in letter case. excludeDirs_ is the baseline the working list is compared with.
 */
#include "app/ViewControllers/SelectSync/SelectSyncTree.h"

#include <algorithm>

#include "foundation/base/Log.h"
#include "foundation/records/TextOrder.h"
#include "foundation/store/LocalFolderNames.h"
#include "sync/engine/PathTransHelper.h"

namespace vx {

namespace {

std::string lower(const std::string& s) { return records::lowercased(s); }

void sortCaseSensitive(std::vector<std::string>& list) {
  std::stable_sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
    return records::compareCanonical(a, b) < 0;
  });
}

std::string groupRootPath() { return std::string("/") + kLocalGroupRootDir + "/"; }

}  // namespace

SelectSyncTree::SelectSyncTree(std::vector<std::string> excludeDirs)
    : excludeDirs_(std::move(excludeDirs)), tempExcludeDirs_(excludeDirs_) {}

// Stops at the first listing that cannot be completed, so on false some lists may be completed and
// sorted and others not.
bool SelectSyncTree::fulfillAbsPathAndSort(
    PathTransHelper& helper, std::vector<QVDirInfo>& myFolders,
    std::map<std::string, std::vector<QVDirInfo>>& groupFolders) {
  auto byPath = [](const QVDirInfo& a, const QVDirInfo& b) { return a.compare(b) < 0; };
  if (!helper.completePath("/", myFolders, nullptr)) return false;
  std::stable_sort(myFolders.begin(), myFolders.end(), byPath);
  for (auto& [space, folders] : groupFolders) {
    if (!helper.completePath(groupRootPath() + space + "/", folders, nullptr)) return false;
    std::stable_sort(folders.begin(), folders.end(), byPath);
  }
  return true;
}

void SelectSyncTree::buildDirNodes(
    const std::vector<QVDirInfo>& myFolders,
    const std::map<std::string, std::vector<QVDirInfo>>& groupFolders) {
  sortCaseSensitive(tempExcludeDirs_);
  root_ =
      std::make_unique<DirNode>(QVDirInfo{}, nullptr, excludeDirs_.empty() ? AllSync : PartSync);
  buildList(root_.get(), myFolders);

  QVDirInfo groupRoot;
  groupRoot.dirName = kLocalGroupRootDir;
  groupRoot.dirAbsPath = groupRootPath();
  DirNode* groups = root_->append(
      std::make_unique<DirNode>(groupRoot, root_.get(), getDirSyncState(groupRoot.dirAbsPath)));
  // std::map keeps the space names in byte order, which for UTF-8 is the
  // order of their code points.
  for (const auto& [space, folders] : groupFolders) {
    QVDirInfo info;
    info.dirName = space;
    info.dirAbsPath = groupRootPath() + space + "/";
    DirNode* spaceNode =
        groups->append(std::make_unique<DirNode>(info, groups, getDirSyncState(info.dirAbsPath)));
    buildList(spaceNode, folders);
  }
}

// One pass over a list sorted by path: every parent comes before its
// children, and is on the chain from the last node made up to `start`.
void SelectSyncTree::buildList(DirNode* start, const std::vector<QVDirInfo>& folders) {
  DirNode* last = start;
  for (const auto& folder : folders) {
    DirNode* parent = last;
    // With /A/ (1), /A/B/ (2) and /C/ (3, parent 0), the walk for /C/ starts at B and climbs over
    // A to the root, whose identifier is 0. Stopping at `start` keeps a folder of one space from
    // being attached outside it.
    while (parent && parent->dirID != folder.dirPID) {
      parent = parent == start ? nullptr : parent->parentDirNode;
    }
    if (!parent) {
      // Cannot come from a completed listing; keep the rest of the tree.
      VXLogError("selective sync: no parent %lld for folder %lld", folder.dirPID, folder.dirID);
      // `last` stays where it was, so folders below the skipped one find no parent either and are
      // left out too.
      continue;
    }
    // Only a mixed parent can have children in different states; below any other the state is
    // inherited without searching the list.
    int state =
        parent->syncState == PartSync ? getDirSyncState(folder.dirAbsPath) : parent->syncState;
    last = parent->append(std::make_unique<DirNode>(folder, parent, state));
  }
}

// With "/Docs/Old/" excluded, "/Docs/" is PartSync, "/Docs/Old/2013/" NoSync and "/Work/" AllSync.
// The trailing "/" keeps "/Music/" from matching "/Musical/". A covering entry wins at once, even
// after an entry below was seen.
int SelectSyncTree::getDirSyncState(const std::string& path) const {
  const std::string p = lower(path);
  bool below = false;
  for (const auto& entry : tempExcludeDirs_) {
    const std::string e = lower(entry);
    if (p.starts_with(e)) return NoSync;
    if (e.starts_with(p)) below = true;
  }
  return below ? PartSync : AllSync;
}

void SelectSyncTree::setNode(DirNode& node, int state) {
  if (state != AllSync && state != NoSync) return;
  node.syncState = state;
  if (state == AllSync) {
    // Goes from the bottom up because each check reads the child state set just before. Enabling
    // /A/B/ while its sibling /A/C/ stays off turns an excluded /A/ from 0 to -1.
    for (DirNode* a = node.parentDirNode; a; a = a->parentDirNode) {
      if (a->isSubNodesAllSync()) {
        a->syncState = AllSync;
      } else if (a->syncState == NoSync) {
        a->syncState = PartSync;
      }
    }
  } else {
    // Can stop at the first ancestor that isn't AllSync: those above a mixed folder are not
    // AllSync either.
    for (DirNode* a = node.parentDirNode; a && a->syncState == AllSync; a = a->parentDirNode) {
      a->syncState = PartSync;
    }
  }
  // Everything below follows the node; their own ancestor walks would stop
  // at (or leave unchanged) the node itself.
  std::vector<DirNode*> stack;
  for (auto& c : node.subDirNodes) stack.push_back(c.get());
  while (!stack.empty()) {
    DirNode* n = stack.back();
    stack.pop_back();
    n->syncState = state;
    for (auto& c : n->subDirNodes) stack.push_back(c.get());
  }
}

bool SelectSyncTree::updateTempExcludeDirs(DirNode& node, int state) {
  const std::string& path = node.dirAbsPath;
  const std::string lp = lower(path);
  if (state == NoSync) {
    // Leaves one entry to speak for the whole branch: excluding "/Docs/" turns {"/Docs/Old/",
    // "/Music/"} into {"/Docs/", "/Music/"}.
    std::erase_if(tempExcludeDirs_, [&](const std::string& entry) {
      const std::string e = lower(entry);
      return e.starts_with(lp) || lp.starts_with(e);
    });
    auto at = std::find_if(tempExcludeDirs_.begin(), tempExcludeDirs_.end(),
                           [&](const std::string& entry) {
                             return records::compareCanonicalIgnoringCase(entry, path) > 0;
                           });
    tempExcludeDirs_.insert(at, path);
  } else if (state == AllSync) {
    auto entryFor = [&](const DirNode* n) {
      const std::string ln = lower(n->dirAbsPath);
      return std::find_if(tempExcludeDirs_.begin(), tempExcludeDirs_.end(),
                          [&](const std::string& e) { return lower(e) == ln; });
    };
    // The nearest entry at or above the node is what excludes it. If that is the node's own entry,
    // the loop below does nothing and the entry is simply erased. Entries below the node are not
    // looked for.
    DirNode* anchor = &node;
    while (anchor && entryFor(anchor) == tempExcludeDirs_.end()) anchor = anchor->parentDirNode;
    if (anchor) {
      // Keep everything between the anchor and the node excluded except the
      // path down to the node.
      for (DirNode* m = &node; m != anchor; m = m->parentDirNode) {
        // Enabling /A/C/D/ under an excluded /A/ that holds B and C, where C holds D and E, adds
        // /A/C/E/ and then /A/B/ before the entry for /A/ goes.
        for (const auto& sibling : m->parentDirNode->subDirNodes) {
          if (!path.starts_with(sibling->dirAbsPath)) {
            tempExcludeDirs_.push_back(sibling->dirAbsPath);
          }
        }
      }
      // Looked up afresh, since the push_back calls may have invalidated earlier iterators.
      tempExcludeDirs_.erase(entryFor(anchor));
    }
    sortCaseSensitive(tempExcludeDirs_);
  }
  return tempExcludeDirs_ != excludeDirs_;
}

// A mixed box is switched off by a click, not on. The twins come last because their states are
// read from the updated list.
bool SelectSyncTree::clickCheckBox(DirNode& node) {
  int next = node.syncState == NoSync ? AllSync : NoSync;
  setNode(node, next);
  bool differs = updateTempExcludeDirs(node, next);
  syncCaseTwins(node);
  return differs;
}

bool SelectSyncTree::selectAll() {
  caseTwins_.clear();
  if (!root_) return false;
  bool enable = false;
  for (auto& child : root_->subDirNodes) {
    if (child->syncState == AllSync) continue;
    if (child->syncState == PartSync) {
      // A mixed folder has entries only below it, which enabling would not remove. Excluding it
      // first folds them into one: {"/Docs/Old/"} becomes {"/Docs/"}, then {}.
      setNode(*child, NoSync);
      (void)updateTempExcludeDirs(*child, NoSync);
    }
    setNode(*child, AllSync);
    if (updateTempExcludeDirs(*child, AllSync)) enable = true;
  }
  return enable;
}

bool SelectSyncTree::deselectAll() {
  caseTwins_.clear();
  if (!root_) return false;
  bool last = false;
  // No twin pass is needed: every top-level folder ends up NoSync together with all below it.
  for (auto& child : root_->subDirNodes) {
    if (child->syncState == NoSync) continue;
    setNode(*child, NoSync);
    last = updateTempExcludeDirs(*child, NoSync);
  }
  return last;
}

// Finds the folders whose paths equal the clicked one but for letter case
// and derives their states (and their ancestors') from the working list.
void SelectSyncTree::syncCaseTwins(DirNode& node) {
  caseTwins_.clear();
  if (!root_) return;
  const std::string lp = lower(node.dirAbsPath);
  std::vector<DirNode*> twins;
  std::vector<DirNode*> stack{root_.get()};
  while (!stack.empty()) {
    DirNode* n = stack.back();
    stack.pop_back();
    for (auto& c : n->subDirNodes) {
      const std::string lc = lower(c->dirAbsPath);
      if (lc == lp) {
        if (c.get() != &node) twins.push_back(c.get());
      } else if (lp.starts_with(lc)) {
        // For "/Docs/A/" this enters both "/Docs/" and "/docs/", so twins under a differently
        // spelled parent are found as well.
        stack.push_back(c.get());
      }
    }
  }
  // List matching ignores case, so an entry for "/Docs/" also covers "/docs/", whose node the
  // click itself did not touch.
  for (DirNode* twin : twins) {
    caseTwins_.push_back(twin->dirAbsPath);
    recomputeFromList(*twin);
    for (DirNode* a = twin->parentDirNode; a && a != root_.get(); a = a->parentDirNode) {
      a->syncState = getDirSyncState(a->dirAbsPath);
    }
  }
}

// Recurses only through mixed folders. setNode() also walks upwards and can change ancestors, so
// the caller derives those after this call, not before.
void SelectSyncTree::recomputeFromList(DirNode& node) {
  node.syncState = getDirSyncState(node.dirAbsPath);
  for (auto& c : node.subDirNodes) {
    if (node.syncState == PartSync) {
      recomputeFromList(*c);
    } else {
      setNode(*c, node.syncState);
    }
  }
}

// Case-sensitive, unlike the list matching, and enters only folders whose path is a prefix of
// `path`. The node belongs to the tree, so the pointer dies when buildDirNodes() replaces the
// root.
DirNode* SelectSyncTree::findNode(const std::string& path) const {
  if (!root_) return nullptr;
  std::vector<DirNode*> stack{root_.get()};
  while (!stack.empty()) {
    DirNode* n = stack.back();
    stack.pop_back();
    if (n->dirAbsPath == path) return n;
    for (auto& c : n->subDirNodes) {
      if (path.starts_with(c->dirAbsPath)) stack.push_back(c.get());
    }
  }
  return nullptr;
}

}  // namespace vx
