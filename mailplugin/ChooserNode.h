// One row of the chooser's tree: a folder (DirNode) or a file (FileNode).
//
// Chosen state: 0 not chosen; 1 chosen by the user (its record is in a
// chosen list of the sheet); 2 covered, because a folder above it is chosen
// (shown ticked, cannot be clicked).
//
// A folder owns its children; a child's parent pointer does not own. Main
// thread only.
#pragma once

#include <cstddef>
#include <string>

namespace vx::mail {

class DirNode;

class ChooserNode {
 public:
  virtual ~ChooserNode() = default;

  virtual bool isFolder() const = 0;
  virtual size_t getSubNodesCount() const = 0;
  // Precondition: index < getSubNodesCount().
  virtual ChooserNode* getSubNodeAtIndex(size_t index) const = 0;
  bool isLeafItem() const { return getSubNodesCount() == 0; }
  // The text the row shows.
  virtual std::string objectValueForItem() const = 0;
  // The absolute path of the record.
  virtual const std::string& absPath() const = 0;

  int getChosenState() const { return chosenState_; }
  // 1 when ticked (chosen or covered), else 0.
  int getNodeState() const { return chosenState_ != 0 ? 1 : 0; }
  // Whether the user may tick the row, given the sheet's allowed kind (0
  // folders, 1 files, 2 both).
  virtual bool isSelectable(int allowChosenType) const = 0;
  virtual void applyChosenState(int state) = 0;

  DirNode* parentDirNode() const { return parent_; }

 protected:
  ChooserNode(DirNode* parent, int chosenState) : parent_(parent), chosenState_(chosenState) {}

  DirNode* parent_;
  int chosenState_;
};

}  // namespace vx::mail
