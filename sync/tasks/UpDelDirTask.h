// Deletes on the service a folder that was deleted locally (type 2); then
// the synchronised rows of the folder and of everything below it are
// dropped. The analyser hands it only rows that are synchronised with a
// service identifier above 0; a record with any other identifier is refused
// (-4) without a request.
//
// It never takes along what this client has not seen: the files below were
// deleted one by one before it (each carrying the version this client
// knows), and the folder is deleted only when the service lists nothing in
// it any more. Otherwise it reports -4 without deleting, and the engine's
// next pull brings what the service still holds there back to this
// computer. The deletion carries the space's last applied change version
// ("ts"), so a service that checks it refuses a folder changed since; that
// refusal is reported as it came.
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
  // Sends the deletion of the folder the service just listed as empty.
  void removeEmptyFolder(TaskCompletion done);

  QVDirInfo dirInfo_;
};

}  // namespace vx
