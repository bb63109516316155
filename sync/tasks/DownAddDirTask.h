// Creates in the root folder a folder that the service holds and the store
// does not (type 13). An existing local folder at the path is adopted; a
// file (or link) in the way, or a file where a folder above it belongs, is
// first moved to its conflict name. A folder that cannot be created parks
// the task (-3); the retry runs again while the service still holds a
// folder at that path.
//
// Threading: processTask/processTodoTask on the task processor queue; the
// other operations on the sync manager queue. Store row: state -1 from
// preprocessing, 0 on success, deleted on cancel.
#pragma once

#include "sync/tasks/BaseTask.h"

namespace vx {

class DownAddDirTask : public BaseTask {
 public:
  DownAddDirTask(SyncContext& ctx, int64_t userID, QVDirInfo dirInfo);

  std::optional<SQLDict> preprocessTask() override;
  void onStart() override;
  void processTask(TaskCompletion done) override;
  void processTodoTask(TaskCompletion done) override;
  void onSucceed() override;
  void onCancel() override;
  void onCancelTodo() override;
  std::string getTodoTaskDescription() const override;
  std::optional<std::string> getAddPartPath() const override { return dirInfo_.dirAbsPath; }

  const QVDirInfo& dirInfo() const { return dirInfo_; }

  // Sets a clashing non-folder item aside; 0 or -3.
  int32_t fixConflict();
  // 0 when the service still holds a folder at this path, -4 when not, or
  // the request's failure code.
  int32_t getDirInfoInServer();

 private:
  int32_t createOrAdopt();

  QVDirInfo dirInfo_;
};

}  // namespace vx
