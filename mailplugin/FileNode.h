// A file of the chooser's tree; always a leaf.
#pragma once

#include <string>

#include "foundation/records/QVFileInfo.h"
#include "mailplugin/ChooserNode.h"

namespace vx::mail {

// Keeps a file's record and the name shown for it, which is worked out once at construction.
class FileNode final : public ChooserNode {
 public:
  FileNode(QVFileInfo fileInfo, DirNode* parent, int chosenState);

  const QVFileInfo& fileInfo() const { return fileInfo_; }
  const std::string& fileFullName() const { return fileFullName_; }

  bool isFolder() const override { return false; }
  size_t getSubNodesCount() const override { return 0; }
  ChooserNode* getSubNodeAtIndex(size_t) const override { return nullptr; }
  std::string objectValueForItem() const override { return fileFullName_; }
  const std::string& absPath() const override { return fileInfo_.fileAbsPath; }
  // Kind 0 refuses every file; kinds 1 and 2 accept one unless a chosen folder covers it.
  bool isSelectable(int allowChosenType) const override {
    return allowChosenType != 0 && chosenState_ != 2;
  }
  void applyChosenState(int state) override { chosenState_ = state; }

 private:
  // Must stay declared before fileFullName_, which the constructor computes from this member.
  QVFileInfo fileInfo_;
  std::string fileFullName_;
};

}  // namespace vx::mail
