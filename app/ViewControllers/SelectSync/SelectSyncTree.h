// The selective-sync model without any window: the folder tree with its
// check-box states and the working exclude list that the check boxes edit.
//
// Exclude entries are folder paths relative to the sync root with a leading
// and a trailing "/" ("/a/b/"; a team space S is "/我的团队协作区/S/"). An
// entry excludes its folder and everything below it. Paths are matched
// without regard to letter case, as the sync engine and the store do; entries
// made here keep the spelling of the tree. The edits keep the list minimal (no
// entry below another).
//
// Folders whose paths differ only in letter case ("Docs" and "docs") cannot
// be told apart by an entry, so one click decides for both: their nodes are
// brought in line with the list and caseTwinsOfLastClick() names them, so the
// window can say so instead of leaving a check box that does not tell the
// truth.
//
// Single-threaded (the UI thread); no I/O.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/ViewControllers/SelectSync/DirNode.h"
#include "foundation/records/QVDirInfo.h"

namespace vx {

class PathTransHelper;

class SelectSyncTree {
 public:
  // `excludeDirs` is the caller's list; the working list starts as a copy.
  explicit SelectSyncTree(std::vector<std::string> excludeDirs);

  // Completes the paths of both listings ("/" for the personal folders,
  // "/我的团队协作区/<space>/" for each team space) and sorts each list by
  // path. False at the first list whose parent chain is broken; the helper's
  // errorMsg() then names the folder.
  [[nodiscard]] static bool fulfillAbsPathAndSort(
      PathTransHelper& helper, std::vector<QVDirInfo>& myFolders,
      std::map<std::string, std::vector<QVDirInfo>>& groupFolders);

  // Builds the tree from completed, sorted listings (replacing any earlier
  // tree): the personal folders, then the team-space root with one node per
  // space.
  void buildDirNodes(const std::vector<QVDirInfo>& myFolders,
                     const std::map<std::string, std::vector<QVDirInfo>>& groupFolders);

  DirNode* rootNode() const { return root_.get(); }
  const std::vector<std::string>& excludeDirs() const { return excludeDirs_; }
  // The caller's list after it took the working list (Update): clicks
  // compare with it from then on. The tree and the working list stay.
  void setExcludeDirs(std::vector<std::string> excludeDirs) {
    excludeDirs_ = std::move(excludeDirs);
  }
  const std::vector<std::string>& tempExcludeDirs() const { return tempExcludeDirs_; }

  // The state a folder at `path` has under the working list.
  int getDirSyncState(const std::string& path) const;
  // Sets a node (1 or 0; other values are ignored) and keeps its ancestors
  // and descendants consistent.
  void setNode(DirNode& node, int state);
  // Edits the working list for the node's new state. True when the working
  // list now differs from the caller's list.
  bool updateTempExcludeDirs(DirNode& node, int state);

  // A click on the node's check box. True when the working list now differs
  // from the caller's (the Update button's state).
  bool clickCheckBox(DirNode& node);
  // True when Update must be enabled afterwards (neither ever disables it).
  bool selectAll();
  bool deselectAll();

  // Paths of the other folders that the last click decided as well because
  // they differ from the clicked one only in letter case.
  const std::vector<std::string>& caseTwinsOfLastClick() const { return caseTwins_; }

  // The first node whose path is `path` (exact), or null.
  DirNode* findNode(const std::string& path) const;

 private:
  void buildList(DirNode* start, const std::vector<QVDirInfo>& folders);
  void syncCaseTwins(DirNode& node);
  void recomputeFromList(DirNode& node);

  std::vector<std::string> excludeDirs_;
  std::vector<std::string> tempExcludeDirs_;
  std::unique_ptr<DirNode> root_;
  std::vector<std::string> caseTwins_;
};

}  // namespace vx
