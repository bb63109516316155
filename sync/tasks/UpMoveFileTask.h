// Moves on the service a file that was moved locally into another folder,
// keeping its name (type 6); the row takes the new parent and path.
// A file whose row already stands at the new path (moved there by the
// creation of its new folder, see UpAddDirTask.h) succeeds without a
// request; one whose row left the old path otherwise is cancelled.
//
// Threading: onStart()/processTask() on the task processor queue, the
// service's answer on the main queue, the other hooks on the sync manager
// queue; one step at a time, so no lock. The store changes only after the
// service answered 0; any other answer is reported unchanged.
#pragma once

#include "sync/tasks/BaseTask.h"

namespace vx {

class UpMoveFileTask : public BaseTask {
 public:
  UpMoveFileTask(SyncContext& ctx, int64_t userID, QVFileInfo oldFileInfo, QVFileInfo newFileInfo);

  void onStart() override;
  void processTask(TaskCompletion done) override;
  void onSucceed() override;
  std::optional<std::string> getRemovePartPath() const override { return oldFileInfo_.fileAbsPath; }
  std::optional<std::string> getAddPartPath() const override { return theNewFileInfo_.fileAbsPath; }
  const QVFileInfo& oldFileInfo() const { return oldFileInfo_; }
  const QVFileInfo& theNewFileInfo() const { return theNewFileInfo_; }

 private:
  QVFileInfo oldFileInfo_;
  QVFileInfo theNewFileInfo_;
};

}  // namespace vx
