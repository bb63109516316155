#include "sync/tasks/UpMoveFileTask.h"

#include <utility>

#include "foundation/base/Log.h"
#include "foundation/store/DBAccessor.h"
#include "sdk/MovariAPIClient.h"
#include "sync/tasks/RecordFileHelper.h"
#include "sync/tasks/SyncSourceDataManager.h"
#include "sync/tasks/UpTaskSupport.h"
#include "sync/tasks/UpTaskTexts.h"

namespace vx {

UpMoveFileTask::UpMoveFileTask(SyncContext& ctx, int64_t userID, QVFileInfo oldFileInfo,
                               QVFileInfo newFileInfo)
    : BaseTask(ctx, kUpMoveFileTask, userID),
      oldFileInfo_(std::move(oldFileInfo)),
      theNewFileInfo_(std::move(newFileInfo)) {}

void UpMoveFileTask::onStart() {
  BaseTask::onStart();
  const std::string root = ctx_.sources.getRootDir(targetUserID());
  VXLogInfo(kFileUpMoveLog, pathInSpace(root, oldFileInfo_.fileAbsPath), oldFileInfo_.fileID,
            pathInSpace(root, theNewFileInfo_.fileAbsPath));
}

void UpMoveFileTask::processTask(TaskCompletion done) {
  if (oldFileInfo_.fileID <= 0) {
    done(kQVTaskCancelled);
    return;
  }
  // The row left the old path since the scan: moved by the creation of its
  // new folder (the file held that folder's name on the service), nothing
  // is left to send; moved elsewhere, the next scan compares again.
  if (QVFileInfo row;
      ctx_.db.getFileInfo(oldFileInfo_.fileID, oldFileInfo_.fileAbsPath, row) != kQVSuccess) {
    QVFileInfo moved;
    done(ctx_.db.getFileInfo(oldFileInfo_.fileID, theNewFileInfo_.fileAbsPath, moved) == kQVSuccess
             ? kQVSuccess
             : kQVTaskCancelled);
    return;
  }
  int64_t parentID = 0;
  if (QVResult r = resolveParentDirID(ctx_, targetUserID(), theNewFileInfo_.fileAbsPath,
                                      theNewFileInfo_.fileAbsPath, parentID);
      r != kQVSuccess) {
    done(r);
    return;
  }
  theNewFileInfo_.filePID = parentID;
  ctx_.client.moveFile(targetUserID(), oldFileInfo_.fileID, oldFileInfo_.fileVersion, parentID,
                       [this, done = std::move(done)](QVResult code) mutable {
                         if (code != kQVSuccess) {
                           done(code);
                           return;
                         }
                         done(ctx_.db.moveFile(oldFileInfo_.fileID, oldFileInfo_.fileVersion,
                                               oldFileInfo_.fileAbsPath, theNewFileInfo_.filePID,
                                               theNewFileInfo_.fileAbsPath));
                       });
}

void UpMoveFileTask::onSucceed() {
  ctx_.recentFiles.saveRecentlyFile(oldFileInfo_.fileAbsPath);
  ctx_.recentFiles.saveRecentlyFile(theNewFileInfo_.fileAbsPath);
}

}  // namespace vx
