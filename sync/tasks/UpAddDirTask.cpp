#include "sync/tasks/UpAddDirTask.h"

#include <sys/stat.h>

#include <memory>
#include <utility>

#include "foundation/base/Log.h"
#include "foundation/base/PathUtils.h"
#include "foundation/base/StringFormat.h"
#include "foundation/base/SyncScope.h"
#include "foundation/records/FileMetaInfo.h"
#include "foundation/store/DBAccessor.h"
#include "sdk/MovariAPIClient.h"
#include "sync/tasks/RecordFileHelper.h"
#include "sync/tasks/SyncSourceDataManager.h"
#include "sync/tasks/UpTaskSupport.h"
#include "sync/tasks/UpTaskTexts.h"

namespace vx {

namespace {

std::string fullNameOf(const std::string& name, const std::string& ext) {
  return ext.empty() ? name : name + "." + ext;
}

}  // namespace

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
  const std::string inside = dirInfo_.dirAbsPath + fullNameOf(holder.fileName, holder.fileExt);
  struct stat st {};
  return ::lstat(inside.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<int64_t>(st.st_size) == holder.fileSize &&
         millisFromFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) == holder.fileModifyTime;
}

void UpAddDirTask::takeNameOf(QVFileInfo holder, int64_t parentID, int64_t tempID, QVResult refusal,
                              TaskCompletion done) {
  // The file steps aside under a spare hidden name, the folder is made, the
  // file moved in and given its name back. The store follows what the
  // service holds after each step, so a step that fails leaves the store
  // true and the next scan carries on from there: before the folder exists
  // the file's rename is undone and `refusal` reported; once the folder
  // exists the task succeeds and a file left under its spare name is
  // renamed (or re-sent) by the next scan.
  // Built by appending: GCC 12 at -O2 misreads `"." + std::string` as an
  // overlapping copy and warns.
  std::string spare = ".";
  spare += fullNameOf(holder.fileName, holder.fileExt);
  spare += ".vx-";
  spare += std::to_string(-tempID);
  if (spare.size() > 255) {
    done(refusal);
    return;
  }
  auto step = std::make_shared<TakeOver>();
  step->holder = std::move(holder);
  step->parentID = parentID;
  step->tempID = tempID;
  step->refusal = refusal;
  FileMetaInfo::splitName(spare, step->spareName, step->spareExt);
  step->sparePath = getDirPath(holderPath()) + spare;
  VXLogInfo("%@ holds the name of folder %@ and moves into it: it steps aside as %@ first",
            step->holder.fileAbsPath, dirInfo_.dirAbsPath, spare);
  ctx_.client.renameFile(targetUserID(), step->holder.fileID, step->holder.fileVersion,
                         step->spareName, step->spareExt,
                         [this, step, done = std::move(done)](QVResult code) mutable {
                           if (code != kQVSuccess) {
                             done(step->refusal);
                             return;
                           }
                           makeFolderForHolder(step, std::move(done));
                         });
}

void UpAddDirTask::makeFolderForHolder(std::shared_ptr<TakeOver> step, TaskCompletion done) {
  ctx_.client.addDir(
      targetUserID(), step->parentID, dirInfo_.dirName,
      [this, step, done = std::move(done)](QVResult code, int64_t folderID) mutable {
        const QVFileInfo& h = step->holder;
        if (code != kQVSuccess) {
          ctx_.client.renameFile(targetUserID(), h.fileID, h.fileVersion, h.fileName, h.fileExt,
                                 [this, step, done = std::move(done)](QVResult back) mutable {
                                   const QVFileInfo& h = step->holder;
                                   if (back != kQVSuccess) {
                                     (void)ctx_.db.renameFile(h.fileID, h.fileVersion,
                                                              h.fileAbsPath, step->spareName,
                                                              step->spareExt, step->sparePath);
                                   }
                                   done(step->refusal);
                                 });
          return;
        }
        dirInfo_.dirID = folderID;
        dirInfo_.dirPID = step->parentID;
        dirInfo_.dirSyncState = 0;
        (void)ctx_.db.updateDirID(step->tempID, dirInfo_);
        ctx_.client.moveFile(
            targetUserID(), h.fileID, h.fileVersion, folderID,
            [this, step, folderID, done = std::move(done)](QVResult code) mutable {
              const QVFileInfo& h = step->holder;
              if (code != kQVSuccess) {
                (void)ctx_.db.renameFile(h.fileID, h.fileVersion, h.fileAbsPath, step->spareName,
                                         step->spareExt, step->sparePath);
                done(kQVSuccess);
                return;
              }
              ctx_.client.renameFile(
                  targetUserID(), h.fileID, h.fileVersion, h.fileName, h.fileExt,
                  [this, step, folderID, done = std::move(done)](QVResult code) mutable {
                    const QVFileInfo& h = step->holder;
                    const std::string name = code == kQVSuccess
                                                 ? fullNameOf(h.fileName, h.fileExt)
                                                 : fullNameOf(step->spareName, step->spareExt);
                    (void)ctx_.db.moveFile(h.fileID, h.fileVersion, h.fileAbsPath, folderID,
                                           dirInfo_.dirAbsPath + name);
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
