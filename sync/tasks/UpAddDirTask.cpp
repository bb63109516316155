#include "sync/tasks/UpAddDirTask.h"

#include <sys/stat.h>

#include <utility>

#include "foundation/base/Log.h"
#include "foundation/base/PathUtils.h"
#include "foundation/base/StringFormat.h"
#include "foundation/store/DBAccessor.h"
#include "sdk/MovariAPIClient.h"
#include "sync/tasks/RecordFileHelper.h"
#include "sync/tasks/SyncSourceDataManager.h"
#include "sync/tasks/UpTaskSupport.h"
#include "sync/tasks/UpTaskTexts.h"

namespace vx {

UpAddDirTask::UpAddDirTask(SyncContext& ctx, int64_t userID, QVDirInfo dirInfo)
    : BaseTask(ctx, kUpAddDirTask, userID), dirInfo_(std::move(dirInfo)) {}

std::optional<SQLDict> UpAddDirTask::preprocessTask() {
  dirInfo_.dirID = ctx_.db.nextTempFileID();
  dirInfo_.dirSyncState = -1;
  return ctx_.db.dictionaryOfAddDir(targetUserID(), dirInfo_);
}

void UpAddDirTask::onStart() {
  BaseTask::onStart();
  VXLogInfo(kDirUpAddLog,
            pathInSpace(ctx_.sources.getRootDir(targetUserID()), dirInfo_.dirAbsPath));
}

void UpAddDirTask::processTask(TaskCompletion done) {
  int64_t parentID = 0;
  const std::string parent = getDirPath(dirInfo_.dirAbsPath);
  if (QVResult r = resolveParentDirID(ctx_, targetUserID(), dirInfo_.dirAbsPath, parent, parentID);
      r != kQVSuccess) {
    done(r);
    return;
  }
  dirInfo_.dirPID = parentID;
  const int64_t tempID = dirInfo_.dirID;
  ctx_.client.addDir(targetUserID(), parentID, dirInfo_.dirName,
                     [this, tempID, done = std::move(done)](QVResult code, int64_t newID) mutable {
                       if (code != kQVSuccess) {
                         done(code);
                         return;
                       }
                       dirInfo_.dirID = newID;
                       dirInfo_.dirSyncState = 0;
                       (void)ctx_.db.updateDirID(tempID, dirInfo_);
                       done(kQVSuccess);
                     });
}

void UpAddDirTask::processTodoTask(TaskCompletion done) {
  // Only a look: a folder reached through a link counts as the scan counts it.
  struct stat st {};
  if (::stat(dirInfo_.dirAbsPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    // Gone (or replaced) locally while parked: nothing left to create.
    done(kQVTaskCancelled);
    return;
  }
  processTask(std::move(done));
}

std::string UpAddDirTask::getTodoTaskDescription() const {
  // -81 is the service's "name taken" answer.
  const int32_t reason = todoReason() == kQVHeaderError600 ? kServiceNameTaken : todoReason();
  return stringWithFormat(kDirRefused, dirInfo_.dirName,
                          MovariAPIClient::getErrorDescription(reason));
}

void UpAddDirTask::onSucceed() { ctx_.recentFiles.saveRecentlyFile(dirInfo_.dirAbsPath); }

void UpAddDirTask::onCancel() { (void)ctx_.db.removeDir(dirInfo_.dirID, dirInfo_.dirAbsPath); }

}  // namespace vx
