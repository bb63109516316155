/*
 * Renames a file in its folder on the service with one request, then carries the new name,
 * extension and path into the store. Both calls are given the identifier and version from the old
 * record, while the new record only says what the file is to be called and where it then stands.
 */
#include "sync/tasks/UpRenameFileTask.h"

#include <utility>

#include "foundation/base/Log.h"
#include "foundation/store/DBAccessor.h"
#include "sdk/MovariAPIClient.h"
#include "sync/tasks/RecordFileHelper.h"
#include "sync/tasks/SyncSourceDataManager.h"
#include "sync/tasks/UpTaskSupport.h"
#include "sync/tasks/UpTaskTexts.h"

namespace vx {

UpRenameFileTask::UpRenameFileTask(SyncContext& ctx, int64_t userID, QVFileInfo oldFileInfo,
                                   QVFileInfo newFileInfo)
    : BaseTask(ctx, kUpRenameFileTask, userID),
      oldFileInfo_(std::move(oldFileInfo)),
      theNewFileInfo_(std::move(newFileInfo)) {}

void UpRenameFileTask::onStart() {
  BaseTask::onStart();
  const std::string root = ctx_.sources.getRootDir(targetUserID());
  VXLogInfo(kFileUpRenameLog, pathInSpace(root, oldFileInfo_.fileAbsPath), oldFileInfo_.fileID,
            pathInSpace(root, theNewFileInfo_.fileAbsPath));
}

void UpRenameFileTask::processTask(TaskCompletion done) {
  // An identifier of 0 or less cannot address a file on the service; the task is cancelled with no
  // request and no store change.
  if (oldFileInfo_.fileID <= 0) {
    done(kQVTaskCancelled);
    return;
  }
  ctx_.client.renameFile(
      targetUserID(), oldFileInfo_.fileID, oldFileInfo_.fileVersion, theNewFileInfo_.fileName,
      theNewFileInfo_.fileExt, [this, done = std::move(done)](QVResult code) mutable {
        // A refusal skips the store, so the row keeps its old path and done gets the service's
        // code.
        if (code == kQVSuccess) {
          (void)ctx_.db.renameFile(oldFileInfo_.fileID, oldFileInfo_.fileVersion,
                                   oldFileInfo_.fileAbsPath, theNewFileInfo_.fileName,
                                   theNewFileInfo_.fileExt, theNewFileInfo_.fileAbsPath);
        }
        done(code);
      });
}

void UpRenameFileTask::onSucceed() {
  ctx_.recentFiles.saveRecentlyFile(oldFileInfo_.fileAbsPath);
  ctx_.recentFiles.saveRecentlyFile(theNewFileInfo_.fileAbsPath);
}

}  // namespace vx
