/*
 * Builds the chooser's tree and passes chosen states down it, with each folder owning its children
 * and handing out plain pointers to them.
 */
#include "mailplugin/DirNode.h"

#include "mailplugin/PluginModels.h"

namespace vx::mail {

FileNode::FileNode(QVFileInfo fileInfo, DirNode* parent, int chosenState)
    : ChooserNode(parent, chosenState),
      fileInfo_(std::move(fileInfo)),
      fileFullName_(getFullName(fileInfo_)) {}

DirNode* DirNode::addSubDirNode(std::unique_ptr<DirNode> node) {
  subDirNodes_.push_back(std::move(node));
  return subDirNodes_.back().get();
}

FileNode* DirNode::addSubFileNode(std::unique_ptr<FileNode> node) {
  subFileNodes_.push_back(std::move(node));
  return subFileNodes_.back().get();
}

ChooserNode* DirNode::getSubNodeAtIndex(size_t index) const {
  if (index < subDirNodes_.size()) return subDirNodes_[index].get();
  // With 2 folders and 3 files, index 3 becomes 1, the second file.
  index -= subDirNodes_.size();
  return index < subFileNodes_.size() ? subFileNodes_[index].get() : nullptr;
}

void DirNode::applyChosenState(int state) {
  chosenState_ = state;
  // Both 1 and 2 cover what lies below; 0 clears it, including children chosen on their own.
  const int below = state != 0 ? 2 : 0;
  for (auto& d : subDirNodes_) d->applyChosenState(below);
  for (auto& f : subFileNodes_) f->applyChosenState(below);
}

}  // namespace vx::mail
