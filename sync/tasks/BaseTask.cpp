#include "sync/tasks/BaseTask.h"

#include "foundation/base/Log.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/base/QVLogger.h"
#include "sync/tasks/TaskTexts.h"

namespace vx {

BaseTask::BaseTask(SyncContext& ctx, int32_t taskType, int64_t targetUserID)
    : ctx_(ctx), taskType_(taskType), targetUserID_(targetUserID) {}

BaseTask::~BaseTask() = default;

std::optional<SQLDict> BaseTask::preprocessTask() { return std::nullopt; }

void BaseTask::processTodoTask(TaskCompletion done) {
  // Only kinds that park themselves have a retry. A kind parked anyway
  // (the service answered it with a parking code) is dropped, never retried
  // through a body it does not have.
  VXLogError("task of type %d has no parked retry; dropping it", taskType_);
  done(kQVTaskCancelled);
}

bool taskTypeHasParkedRetry(int32_t taskType) {
  switch (taskType) {
    case kUpAddFileTask:
    case kUpModifyFileTask:
    case kDownDelFileTask:
    case kDownAddDirTask:
    case kDownDelDirTask:
    case kDownAddFileTask:
    case kDownModifyFileTask:
      return true;
    default:
      return false;
  }
}

bool BaseTask::hasParkedRetry() const { return taskTypeHasParkedRetry(taskType_); }

void BaseTask::onStart() { ctx_.logger.setTooltipText(kTooltipProgress, kMetaSyncingTooltip); }

void BaseTask::onStartTodo() { VXLogInfo("%s", kOnStartTodo); }

void BaseTask::onFailed() { VXLogInfo("%s", kProcessTaskFailed); }

void BaseTask::onFailedTodo() { VXLogInfo("%s", kProcessTodoTaskFailed); }

int32_t BaseTask::breakDown(TaskList&, TaskList&) { return kQVSuccess; }

}  // namespace vx
