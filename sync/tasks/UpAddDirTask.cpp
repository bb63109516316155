#include "sync/tasks/UpAddDirTask.h"

#include <sys/stat.h>

#include <utility>

#include "foundation/base/Log.h"
#include "foundation/base/PathUtils.h"
#include "foundation/base/StringFormat.h"
#include "foundation/base/SyncScope.h"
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
  ctx_.client.addDir(
      targetUserID(), parentID, dirInfo_.dirName,
      [this, parentID, tempID, done = std::move(done)](QVResult code, int64_t newID) mutable {
        if (code != kQVSuccess) {
          QVFileInfo holder;
          if (mayTakeNameOf(code, holder)) {
            takeNameOf(std::move(holder), parentID, tempID, code, std::move(done));
            return;
          }
          done(code);
          return;
        }
        dirInfo_.dirID = newID;
        dirInfo_.dirSyncState = 0;
        (void)ctx_.db.updateDirID(tempID, dirInfo_);
        done(kQVSuccess);
      });
}

std::string UpAddDirTask::holderPath() const {
  std::string path = dirInfo_.dirAbsPath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool UpAddDirTask::mayTakeNameOf(QVResult code, QVFileInfo& holder) const {
  // -81 is the service's "name taken"; some deployments answer -500.
  if (code != kQVHeaderError600 && code != kQVHeaderError500) return false;
  if (ctx_.db.getSyncedFileAt(holderPath(), holder) != kQVSuccess || holder.fileID <= 0) {
    return false;
  }
  // The file left that name for this very folder: it lies inside it now,
  // under its own name and unchanged (the test that pairs a file's removal
  // with its addition as one move).
  std::string inside = dirInfo_.dirAbsPath + holder.fileName;
  if (!holder.fileExt.empty()) inside += "." + holder.fileExt;
  struct stat st {};
  return ::lstat(inside.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<int64_t>(st.st_size) == holder.fileSize &&
         millisFromFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) == holder.fileModifyTime;
}

void UpAddDirTask::takeNameOf(QVFileInfo holder, int64_t parentID, int64_t tempID, QVResult refusal,
                              TaskCompletion done) {
  // A hidden name of its own, free while this folder is being made: the
  // folder is made there, the file moved in, and the folder renamed. Any
  // step that fails undoes the earlier ones as far as it can and reports
  // the first refusal; the store changes only once all went through.
  const std::string spare = "." + dirInfo_.dirName + ".vx-" + std::to_string(-tempID);
  if (spare.size() > 255) {
    done(refusal);
    return;
  }
  VXLogInfo("%@ holds the name of folder %@ and moves into it: the folder is made as %@ first",
            holder.fileAbsPath, dirInfo_.dirAbsPath, spare);
  const int64_t user = targetUserID();
  ctx_.client.addDir(
      user, parentID, spare,
      [this, user, holder = std::move(holder), parentID, tempID, refusal, done = std::move(done)](
          QVResult code, int64_t folderID) mutable {
        if (code != kQVSuccess) {
          done(refusal);
          return;
        }
        auto dropFolder = [this, user, folderID, refusal](TaskCompletion d) {
          ctx_.client.removeDir(user, ctx_.sources.getLocalVersion(user), folderID,
                                [refusal, d = std::move(d)](QVResult) mutable { d(refusal); });
        };
        ctx_.client.moveFile(user, holder.fileID, holder.fileVersion, folderID,
                             [this, user, holder, parentID, tempID, folderID, refusal, dropFolder,
                              done = std::move(done)](QVResult code) mutable {
                               if (code != kQVSuccess) {
                                 dropFolder(std::move(done));
                                 return;
                               }
                               ctx_.client.renameDir(
                                   user, folderID, dirInfo_.dirName,
                                   [this, user, holder, parentID, tempID, folderID, dropFolder,
                                    done = std::move(done)](QVResult code) mutable {
                                     if (code != kQVSuccess) {
                                       ctx_.client.moveFile(
                                           user, holder.fileID, holder.fileVersion, parentID,
                                           [dropFolder, done = std::move(done)](QVResult) mutable {
                                             dropFolder(std::move(done));
                                           });
                                       return;
                                     }
                                     dirInfo_.dirID = folderID;
                                     dirInfo_.dirPID = parentID;
                                     dirInfo_.dirSyncState = 0;
                                     (void)ctx_.db.updateDirID(tempID, dirInfo_);
                                     std::string inside = dirInfo_.dirAbsPath + holder.fileName;
                                     if (!holder.fileExt.empty()) inside += "." + holder.fileExt;
                                     (void)ctx_.db.moveFile(holder.fileID, holder.fileVersion,
                                                            holder.fileAbsPath, folderID, inside);
                                     done(kQVSuccess);
                                   });
                             });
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
