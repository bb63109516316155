// Deletes on the service a file that was deleted locally (type 5); the
// synchronised row and the chunk rows of its version follow.
//
// Threading: onStart()/processTask() on the task processor queue, the
// service's answer on the main queue, the other hooks on the sync manager
// queue; one step at a time, so no lock. The store changes only after the
// service answered 0; any other answer is reported unchanged.
#pragma once

#include "sync/tasks/BaseTask.h"

namespace vx {

class UpDelFileTask : public BaseTask {
 public:
  UpDelFileTask(SyncContext& ctx, int64_t userID, QVFileInfo fileInfo);

  void onStart() override;
  void processTask(TaskCompletion done) override;
  void onSucceed() override;
  std::optional<std::string> getRemovePartPath() const override { return fileInfo_.fileAbsPath; }
  const QVFileInfo* getFileInfo() const override { return &fileInfo_; }
  const QVFileInfo& fileInfo() const { return fileInfo_; }

 private:
  QVFileInfo fileInfo_;
};

}  // namespace vx
