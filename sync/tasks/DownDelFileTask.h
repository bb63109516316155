// Deletes a local file that the service deleted (type 12), without losing a
// local change: an unchanged file (same modification time as recorded) is
// moved into the dated folder of the cache and indexed, so a later download
// of the same content takes it back without a transfer; a changed file is
// left in place and forgotten by the store (the next scan uploads it); a
// file already gone (also where a file or link now stands in place of a
// folder above it) is a cancel; a deletion that fails parks the task with a
// parked store row (state -5).
//
// Threading: processTask/processTodoTask on the task processor queue; the
// other operations on the sync manager queue.
#pragma once

#include "sync/tasks/BaseTask.h"

namespace vx {

class DownDelFileTask : public BaseTask {
 public:
  DownDelFileTask(SyncContext& ctx, int64_t userID, QVFileInfo fileInfo);

  void onStart() override;
  void processTask(TaskCompletion done) override;
  void processTodoTask(TaskCompletion done) override;
  void onSucceed() override;
  void onCancel() override;
  void onCancelTodo() override;
  std::string getTodoTaskDescription() const override;
  std::optional<std::string> getRemovePartPath() const override { return fileInfo_.fileAbsPath; }

  const QVFileInfo& fileInfo() const { return fileInfo_; }

  // Cache type 1 keeps an unchanged file in the dated cache (-20 moved,
  // -22 copied, `keptPath` then holds its path relative to the cache
  // folder), type 0 removes it; 0 when deleted or left because changed, -4
  // when nothing is at the path, -3 when it could not be removed.
  int32_t delFile(const std::string& cacheDir, int32_t cacheType, std::string& keptPath);

 private:
  QVFileInfo fileInfo_;
  std::string fileFullName_;
};

}  // namespace vx
