// A folder of the chooser's tree, or its root (an empty record, identifier
// 0). Children are listed folders first, each kind in the order added.
#pragma once

#include <memory>
#include <vector>

#include "foundation/records/QVDirInfo.h"
#include "mailplugin/ChooserNode.h"
#include "mailplugin/FileNode.h"

namespace vx::mail {

class DirNode final : public ChooserNode {
 public:
  DirNode(QVDirInfo dirInfo, DirNode* parent, int chosenState)
      : ChooserNode(parent, chosenState), dirInfo_(std::move(dirInfo)) {}

  const QVDirInfo& dirInfo() const { return dirInfo_; }
  DirNode* addSubDirNode(std::unique_ptr<DirNode> node);
  FileNode* addSubFileNode(std::unique_ptr<FileNode> node);
  const std::vector<std::unique_ptr<DirNode>>& subDirNodes() const { return subDirNodes_; }
  const std::vector<std::unique_ptr<FileNode>>& subFileNodes() const { return subFileNodes_; }

  bool isFolder() const override { return true; }
  size_t getSubNodesCount() const override { return subDirNodes_.size() + subFileNodes_.size(); }
  ChooserNode* getSubNodeAtIndex(size_t index) const override;
  std::string objectValueForItem() const override { return dirInfo_.dirName; }
  const std::string& absPath() const override { return dirInfo_.dirAbsPath; }
  bool isSelectable(int allowChosenType) const override {
    return allowChosenType != 1 && chosenState_ != 2;
  }
  // Sets the state, then passes 2 (for a chosen or covered folder) or 0 to
  // every node below, at any depth.
  void applyChosenState(int state) override;

 private:
  QVDirInfo dirInfo_;
  std::vector<std::unique_ptr<DirNode>> subDirNodes_;
  std::vector<std::unique_ptr<FileNode>> subFileNodes_;
};

}  // namespace vx::mail
