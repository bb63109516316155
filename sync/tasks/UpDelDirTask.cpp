#include "sync/tasks/UpDelDirTask.h"

#include <utility>

#include "foundation/base/Log.h"
#include "foundation/store/DBAccessor.h"
#include "sdk/MovariAPIClient.h"
#include "sync/tasks/RecordFileHelper.h"
#include "sync/tasks/SyncSourceDataManager.h"
#include "sync/tasks/UpTaskSupport.h"
#include "sync/tasks/UpTaskTexts.h"

namespace vx {

UpDelDirTask::UpDelDirTask(SyncContext& ctx, int64_t userID, QVDirInfo dirInfo)
    : BaseTask(ctx, kUpDelDirTask, userID), dirInfo_(std::move(dirInfo)) {}

void UpDelDirTask::onStart() {
  BaseTask::onStart();
  VXLogInfo(kDirUpRemoveLog,
            pathInSpace(ctx_.sources.getRootDir(targetUserID()), dirInfo_.dirAbsPath),
            dirInfo_.dirID);
}

void UpDelDirTask::processTask(TaskCompletion done) {
  // Identifier 0 is the space root on the service and a negative one is
  // only known here: neither may ever reach a deletion request.
  if (dirInfo_.dirID <= 0) {
    VXLogError("folder deletion refused: %@ has no service identifier", dirInfo_.dirAbsPath);
    done(kQVTaskCancelled);
    return;
  }
  const int64_t localVersion = ctx_.sources.getLocalVersion(targetUserID());
  ctx_.client.removeDir(targetUserID(), localVersion, dirInfo_.dirID,
                        [this, done = std::move(done)](QVResult code) mutable {
                          if (code == kQVSuccess) {
                            (void)ctx_.db.removeDirWithSub(dirInfo_.dirID, dirInfo_.dirAbsPath);
                          }
                          done(code);
                        });
}

void UpDelDirTask::onSucceed() { ctx_.recentFiles.saveRecentlyFile(dirInfo_.dirAbsPath); }

}  // namespace vx
