/*
 * Renames a folder on the service with one request and lets the store follow. The old record
 * supplies the identifier and the path the row stands at, the new record the name and path to
 * reach. The answer to processTask()'s request updates the store first and completes the task
 * after that.
 */
#include "sync/tasks/UpRenameDirTask.h"

#include <utility>

#include "foundation/base/Log.h"
#include "foundation/store/DBAccessor.h"
#include "sdk/MovariAPIClient.h"
#include "sync/tasks/RecordFileHelper.h"
#include "sync/tasks/SyncSourceDataManager.h"
#include "sync/tasks/UpTaskSupport.h"
#include "sync/tasks/UpTaskTexts.h"

namespace vx {

UpRenameDirTask::UpRenameDirTask(SyncContext& ctx, int64_t userID, QVDirInfo oldDirInfo,
                                 QVDirInfo newDirInfo)
    : BaseTask(ctx, kUpRenameDirTask, userID),
      oldDirInfo_(std::move(oldDirInfo)),
      theNewDirInfo_(std::move(newDirInfo)) {}

void UpRenameDirTask::onStart() {
  BaseTask::onStart();
  const std::string root = ctx_.sources.getRootDir(targetUserID());
  VXLogInfo(kDirUpRenameLog, pathInSpace(root, oldDirInfo_.dirAbsPath), oldDirInfo_.dirID,
            pathInSpace(root, theNewDirInfo_.dirAbsPath));
}

void UpRenameDirTask::processTask(TaskCompletion done) {
  // Without a positive identifier there is no folder to name in the request, so the task ends
  // before anything is sent.
  if (oldDirInfo_.dirID <= 0) {
    done(kQVTaskCancelled);
    return;
  }
  // The callback reads both records through this, so the task must outlive the answer.
  ctx_.client.renameDir(targetUserID(), oldDirInfo_.dirID, theNewDirInfo_.dirName,
                        [this, done = std::move(done)](QVResult code) mutable {
                          if (code == kQVSuccess) {
                            (void)ctx_.db.renameDir(oldDirInfo_.dirID, theNewDirInfo_.dirName,
                                                    oldDirInfo_.dirAbsPath,
                                                    theNewDirInfo_.dirAbsPath);
                          }
                          done(code);
                        });
}

void UpRenameDirTask::onSucceed() {
  ctx_.recentFiles.saveRecentlyFile(oldDirInfo_.dirAbsPath);
  ctx_.recentFiles.saveRecentlyFile(theNewDirInfo_.dirAbsPath);
}

}  // namespace vx
