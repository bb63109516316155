// Deletes on the service a folder that was deleted locally (type 2), with
// everything below it; afterwards the synchronised rows of the folder and
// of everything below it are dropped. The analyser hands it only rows that
// are synchronised with a service identifier above 0; a record with any
// other identifier is refused (-4) without a request.
//
// Threading: onStart()/processTask() on the task processor queue, the
// service's answer on the main queue, the other hooks on the sync manager
// queue; one step at a time, so no lock. The store changes only after the
// service answered 0; any other answer is reported unchanged.
#pragma once

#include "sync/tasks/BaseTask.h"

namespace vx {

class UpDelDirTask : public BaseTask {
 public:
  UpDelDirTask(SyncContext& ctx, int64_t userID, QVDirInfo dirInfo);

  void onStart() override;
  void processTask(TaskCompletion done) override;
  void onSucceed() override;
  std::optional<std::string> getRemovePartPath() const override { return dirInfo_.dirAbsPath; }
  const QVDirInfo* getDirInfo() const override { return &dirInfo_; }
  const QVDirInfo& dirInfo() const { return dirInfo_; }

 private:
  QVDirInfo dirInfo_;
};

}  // namespace vx
