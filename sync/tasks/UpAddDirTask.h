// Creates on the service a folder that was created locally (type 0). While
// it waits, its row carries a temporary negative identifier in state -1;
// success gives the row the service identifier and state 0, a cancel
// drops it.
//
// A creation the service refuses for good (the name is taken there) is
// parked by the processor with a back-off and a warning naming the folder;
// the row stays pending meanwhile, so the local scan neither adds the
// folder again nor sends what lies below it. The parked retry creates the
// folder when it is still there locally and cancels (dropping the row)
// when it is gone.
//
// Threading: onStart()/processTask() on the task processor queue, the
// service's answer on the main queue, the other hooks on the sync manager
// queue; one step at a time, so no lock. The store changes only after the
// service answered 0; any other answer is reported unchanged.
#pragma once

#include "sync/tasks/BaseTask.h"

namespace vx {

class UpAddDirTask : public BaseTask {
 public:
  UpAddDirTask(SyncContext& ctx, int64_t userID, QVDirInfo dirInfo);

  std::optional<SQLDict> preprocessTask() override;
  void onStart() override;
  void processTask(TaskCompletion done) override;
  void onSucceed() override;
  void onCancel() override;
  void processTodoTask(TaskCompletion done) override;
  bool hasParkedRetry() const override { return true; }
  void onCancelTodo() override { onCancel(); }
  std::string getTodoTaskDescription() const override;
  std::optional<std::string> getAddPartPath() const override { return dirInfo_.dirAbsPath; }
  const QVDirInfo* getDirInfo() const override { return &dirInfo_; }
  const QVDirInfo& dirInfo() const { return dirInfo_; }

 private:
  QVDirInfo dirInfo_;
};

}  // namespace vx
