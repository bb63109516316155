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
  ctx_.client.getRelativeSubDirsAndFiles(
      targetUserID(), dirInfo_.dirID,
      [this, done = std::move(done)](QVResult code, std::optional<std::vector<DirMetaInfo>> dirs,
                                     std::optional<std::vector<FileMetaInfo>> files) mutable {
        if (code != kQVSuccess) {
          done(code);
          return;
        }
        const size_t left = (dirs ? dirs->size() : 0) + (files ? files->size() : 0);
        if (left > 0) {
          // Something this deletion would take along is still there: it
          // came from elsewhere, or one of the deletions before this one
          // was refused. Leave the folder; the next pull brings it back.
          VXLogInfo("folder %@ kept on the service: it still holds %lld entries",
                    dirInfo_.dirAbsPath, static_cast<long long>(left));
          done(kQVTaskCancelled);
          return;
        }
        removeEmptyFolder(std::move(done));
      });
}

void UpDelDirTask::removeEmptyFolder(TaskCompletion done) {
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
