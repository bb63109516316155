// Moves on the service a folder that was moved locally into another folder
// (type 3); the store row and every row below it follow. A folder that also
// got a new name is moved under its old name, then renamed (two requests;
// the store follows each one that succeeded).
//
// Threading: onStart()/processTask() on the task processor queue, the
// service's answer on the main queue, the other hooks on the sync manager
// queue; one step at a time, so no lock. The store changes only after the
// service answered 0; any other answer is reported unchanged.
#pragma once

#include "sync/tasks/BaseTask.h"

namespace vx {

class UpMoveDirTask : public BaseTask {
 public:
  UpMoveDirTask(SyncContext& ctx, int64_t userID, QVDirInfo oldDirInfo, QVDirInfo newDirInfo);

  void onStart() override;
  void processTask(TaskCompletion done) override;
  void onSucceed() override;
  std::optional<std::string> getRemovePartPath() const override { return oldDirInfo_.dirAbsPath; }
  std::optional<std::string> getAddPartPath() const override { return theNewDirInfo_.dirAbsPath; }
  const QVDirInfo& oldDirInfo() const { return oldDirInfo_; }
  const QVDirInfo& theNewDirInfo() const { return theNewDirInfo_; }

 private:
  // The last component of a folder path ending with "/".
  static std::string nameOf(const std::string& dirPath);
  void renameAfterMove(const std::string& newName, TaskCompletion done);

  QVDirInfo oldDirInfo_;
  QVDirInfo theNewDirInfo_;
};

}  // namespace vx
