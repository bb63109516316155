#include "sync/tasks/UpMoveDirTask.h"

#include <utility>

#include "foundation/base/Log.h"
#include "foundation/store/DBAccessor.h"
#include "sdk/MovariAPIClient.h"
#include "sync/tasks/RecordFileHelper.h"
#include "sync/tasks/SyncSourceDataManager.h"
#include "sync/tasks/UpTaskSupport.h"
#include "sync/tasks/UpTaskTexts.h"

namespace vx {

UpMoveDirTask::UpMoveDirTask(SyncContext& ctx, int64_t userID, QVDirInfo oldDirInfo,
                             QVDirInfo newDirInfo)
    : BaseTask(ctx, kUpMoveDirTask, userID),
      oldDirInfo_(std::move(oldDirInfo)),
      theNewDirInfo_(std::move(newDirInfo)) {}

void UpMoveDirTask::onStart() {
  BaseTask::onStart();
  const std::string root = ctx_.sources.getRootDir(targetUserID());
  VXLogInfo(kDirUpMoveLog, pathInSpace(root, oldDirInfo_.dirAbsPath), oldDirInfo_.dirID,
            pathInSpace(root, theNewDirInfo_.dirAbsPath));
}

void UpMoveDirTask::processTask(TaskCompletion done) {
  if (oldDirInfo_.dirID <= 0) {
    done(kQVTaskCancelled);
    return;
  }
  int64_t parentID = 0;
  if (QVResult r = resolveParentDirID(ctx_, targetUserID(), theNewDirInfo_.dirAbsPath,
                                      theNewDirInfo_.dirAbsPath, parentID);
      r != kQVSuccess) {
    done(r);
    return;
  }
  theNewDirInfo_.dirPID = parentID;
  ctx_.client.moveDir(targetUserID(), oldDirInfo_.dirID, parentID,
                      [this, done = std::move(done)](QVResult code) mutable {
                        if (code != kQVSuccess) {
                          done(code);
                          return;
                        }
                        done(ctx_.db.moveDir(oldDirInfo_.dirID, theNewDirInfo_.dirPID,
                                             oldDirInfo_.dirAbsPath, theNewDirInfo_.dirAbsPath));
                      });
}

void UpMoveDirTask::onSucceed() {
  ctx_.recentFiles.saveRecentlyFile(oldDirInfo_.dirAbsPath);
  ctx_.recentFiles.saveRecentlyFile(theNewDirInfo_.dirAbsPath);
}

}  // namespace vx
