// Deletes a local folder that the service deleted (type 16), only when
// everything inside it is ignorable (or it is empty); a folder that still
// holds a user's item, or in which a file deletion is already parked, is
// parked itself (-3, row in state -5) and retried later.
//
// Threading: processTask/processTodoTask on the task processor queue (the
// retry's server check is a blocking request there); the other operations
// on the sync manager queue.
#pragma once

#include "sync/tasks/BaseTask.h"

namespace vx {

class DownDelDirTask : public BaseTask {
 public:
  DownDelDirTask(SyncContext& ctx, int64_t userID, QVDirInfo dirInfo);

  void onStart() override;
  void processTask(TaskCompletion done) override;
  void processTodoTask(TaskCompletion done) override;
  void onSucceed() override;
  void onCancelTodo() override;
  std::string getTodoTaskDescription() const override;
  std::optional<std::string> getRemovePartPath() const override { return dirInfo_.dirAbsPath; }

  const QVDirInfo& dirInfo() const { return dirInfo_; }

  // Removes the folder when nothing in it is a user's item: 0 (also when
  // nothing is there), -3 otherwise (nothing removed).
  int32_t delPathWithIgnoreCheck();
  // -4 when the service holds a folder at the path again, 0 when not, or
  // the request's failure code.
  int32_t getDirInfoInServer();

 private:
  QVDirInfo dirInfo_;
};

}  // namespace vx
