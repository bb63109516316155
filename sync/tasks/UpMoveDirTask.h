// Moves on the service a folder that was moved locally into another folder,
// keeping its name (type 3); the store row and every row below it follow.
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
  QVDirInfo oldDirInfo_;
  QVDirInfo theNewDirInfo_;
};

}  // namespace vx
