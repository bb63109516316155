/*
 * Sends one deletion request carrying the file's identifier and version, then changes the store
 * and reports from within the answer's callback. That callback captures the task itself, so the
 * task must stay alive until the answer has been handled.
 */
#include "sync/tasks/UpDelFileTask.h"

#include <utility>

#include "foundation/base/Log.h"
#include "foundation/store/DBAccessor.h"
#include "sdk/MovariAPIClient.h"
#include "sync/tasks/RecordFileHelper.h"
#include "sync/tasks/SyncSourceDataManager.h"
#include "sync/tasks/UpTaskSupport.h"
#include "sync/tasks/UpTaskTexts.h"

namespace vx {

UpDelFileTask::UpDelFileTask(SyncContext& ctx, int64_t userID, QVFileInfo fileInfo)
    : BaseTask(ctx, kUpDelFileTask, userID), fileInfo_(std::move(fileInfo)) {}

void UpDelFileTask::onStart() {
  BaseTask::onStart();
  VXLogInfo(kFileUpRemoveLog,
            pathInSpace(ctx_.sources.getRootDir(targetUserID()), fileInfo_.fileAbsPath),
            fileInfo_.fileID);
}

void UpDelFileTask::processTask(TaskCompletion done) {
  // Zero or a negative identifier ends the task as cancelled, with no request sent and the store
  // left as it was.
  if (fileInfo_.fileID <= 0) {
    done(kQVTaskCancelled);
    return;
  }
  ctx_.client.removeFile(targetUserID(), fileInfo_.fileID, fileInfo_.fileVersion,
                         [this, done = std::move(done)](QVResult code) mutable {
                           // The store call comes before done, so whatever the completion starts
                           // runs after it.
                           if (code == kQVSuccess) {
                             (void)ctx_.db.removeFile(fileInfo_.fileID, fileInfo_.fileVersion,
                                                      fileInfo_.fileAbsPath, 0);
                           }
                           done(code);
                         });
}

void UpDelFileTask::onSucceed() { ctx_.recentFiles.saveRecentlyFile(fileInfo_.fileAbsPath); }

}  // namespace vx
