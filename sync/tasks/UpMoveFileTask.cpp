#include "sync/tasks/UpMoveFileTask.h"

#include <utility>

#include "foundation/base/Log.h"
#include "foundation/base/PathUtils.h"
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
  runSteps(planSteps(), 0, oldFileInfo_.fileAbsPath, std::move(done));
}

namespace {

std::string fullName(const std::string& name, const std::string& ext) {
  return ext.empty() ? name : name + "." + ext;
}

}  // namespace

std::vector<UpMoveFileTask::Step> UpMoveFileTask::planSteps() const {
  const std::string oldParent = getDirPath(oldFileInfo_.fileAbsPath);
  const std::string newParent = getDirPath(theNewFileInfo_.fileAbsPath);
  const std::string oldFull = fullName(oldFileInfo_.fileName, oldFileInfo_.fileExt);
  const std::string newFull = fullName(theNewFileInfo_.fileName, theNewFileInfo_.fileExt);
  const Step move{true, {}, {}};
  const Step rename{false, theNewFileInfo_.fileName, theNewFileInfo_.fileExt};
  if (oldFull == newFull) return {move};
  if (oldParent == newParent) return {rename};
  // A name the store holds in a folder is one the service holds there as
  // far as this computer knows: the request would be refused.
  auto taken = [&](const std::string& path) {
    QVFileInfo file;
    QVDirInfo dir;
    return ctx_.db.getSyncedFileAt(path, file) == kQVSuccess ||
           ctx_.db.getDirInfo(path + "/", dir) == kQVSuccess;
  };
  if (!taken(newParent + oldFull)) return {move, rename};
  if (!taken(oldParent + newFull)) return {rename, move};
  // Both folders hold the other name: on through a name neither holds.
  for (int n = 0;; ++n) {
    std::string name = theNewFileInfo_.fileName + " (" + std::to_string(oldFileInfo_.fileID) +
                       (n == 0 ? std::string() : "-" + std::to_string(n)) + ")";
    const std::string full = fullName(name, theNewFileInfo_.fileExt);
    if (!taken(oldParent + full) && !taken(newParent + full)) {
      return {Step{false, std::move(name), theNewFileInfo_.fileExt}, move, rename};
    }
  }
}

void UpMoveFileTask::runSteps(std::vector<Step> steps, size_t k, std::string at,
                              TaskCompletion done) {
  if (k == steps.size()) {
    done(kQVSuccess);
    return;
  }
  const Step step = steps[k];
  auto next = [this, steps = std::move(steps), k, done = std::move(done)](
                  QVResult code, const std::string& now) mutable {
    if (code != kQVSuccess) {
      done(code);
      return;
    }
    runSteps(std::move(steps), k + 1, now, std::move(done));
  };
  if (step.move) {
    const std::string dest =
        getDirPath(theNewFileInfo_.fileAbsPath) + at.substr(getDirPath(at).size());
    ctx_.client.moveFile(targetUserID(), oldFileInfo_.fileID, oldFileInfo_.fileVersion,
                         theNewFileInfo_.filePID,
                         [this, at, dest, next = std::move(next)](QVResult code) mutable {
                           if (code == kQVSuccess) {
                             code = ctx_.db.moveFile(oldFileInfo_.fileID, oldFileInfo_.fileVersion,
                                                     at, theNewFileInfo_.filePID, dest);
                           }
                           next(code, dest);
                         });
    return;
  }
  const std::string dest = getDirPath(at) + fullName(step.name, step.ext);
  ctx_.client.renameFile(
      targetUserID(), oldFileInfo_.fileID, oldFileInfo_.fileVersion, step.name, step.ext,
      [this, at, dest, step, next = std::move(next)](QVResult code) mutable {
        if (code == kQVSuccess) {
          code = ctx_.db.renameFile(oldFileInfo_.fileID, oldFileInfo_.fileVersion, at, step.name,
                                    step.ext, dest);
        }
        next(code, dest);
      });
}

void UpMoveFileTask::onSucceed() {
  ctx_.recentFiles.saveRecentlyFile(oldFileInfo_.fileAbsPath);
  ctx_.recentFiles.saveRecentlyFile(theNewFileInfo_.fileAbsPath);
}

}  // namespace vx
