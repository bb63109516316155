// Creates in the root folder a folder that the service holds and the store
// does not (type 13). An existing local folder at the path is adopted; a
// file in the way, or a file where a folder above it belongs, is first
// moved to its conflict name. A link at the path or on the way to it (a
// linked folder) is never moved aside nor written through: a folder behind
// it is adopted as it stands (as after a sign-in, whose index starts
// empty); anything else waits parked for the link, its warning naming it.
// A folder that cannot be created parks
// the task (-3); the retry runs again while the service still holds a
// folder at that path.
//
// Threading: processTask/processTodoTask on the task processor queue; the
// other operations on the sync manager queue. Store row: state -1 from
// preprocessing, 0 on success, deleted on cancel.
#pragma once

#include <optional>

#include "sync/tasks/BaseTask.h"
#include "sync/tasks/DownloadSupport.h"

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
  // A folder that waits for a link is looked at again less and less often.
  bool parkedRetryBacksOff() const override { return linkWait_.has_value(); }
  std::optional<std::string> getAddPartPath() const override { return dirInfo_.dirAbsPath; }

  const QVDirInfo& dirInfo() const { return dirInfo_; }

  // Sets a clashing non-folder item aside; 0 or -3.
  int32_t fixConflict();
  // 0 when the service still holds a folder at this path, -4 when not, or
  // the request's failure code.
  int32_t getDirInfoInServer();

 private:
  int32_t createOrAdopt();
  // Where a link stands at `path` or on the way to it: adopts a folder
  // behind it (true, `result` the store's answer) or makes the task wait
  // for the link (true, `result` -3). False where no link stands there.
  bool settleThroughLink(const localfs::HeldRoot& root, const std::string& path, int32_t& result);

  QVDirInfo dirInfo_;
  // Set while the task waits for a link.
  std::optional<LinkWait> linkWait_;
};

}  // namespace vx
