#include "sync/tasks/UpMoveFileTask.h"

#include <algorithm>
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

// The name of the way through when both folders hold the other name:
// "y (<id>).bin", "y (<id>-1).bin", ... Built by appending, not by a chain
// of operator+, which GCC 12 at -O2 warns about (-Wrestrict, a false
// positive).
std::string wayThroughName(const std::string& name, int64_t fileID, int n) {
  const std::string id = std::to_string(fileID);
  const std::string suffix = n == 0 ? std::string() : std::to_string(n);
  std::string out;
  out.reserve(name.size() + id.size() + suffix.size() + 4);
  out.append(name).append(" (").append(id);
  if (!suffix.empty()) out.append("-").append(suffix);
  out.append(")");
  return out;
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
    std::string name = wayThroughName(theNewFileInfo_.fileName, oldFileInfo_.fileID, n);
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
  // Where the file stands on the service once the steps before k went
  // through: its folder and name.
  int64_t folderNow = oldFileInfo_.filePID;
  std::string nameNow = oldFileInfo_.fileName;
  std::string extNow = oldFileInfo_.fileExt;
  for (size_t i = 0; i < k; ++i) {
    if (steps[i].move) {
      folderNow = theNewFileInfo_.filePID;
    } else {
      nameNow = steps[i].name;
      extNow = steps[i].ext;
    }
  }
  FileStepRow sent;
  sent.targetUserID = targetUserID();
  sent.fileID = oldFileInfo_.fileID;
  sent.toDirID = step.move ? theNewFileInfo_.filePID : folderNow;
  sent.toName = step.move ? nameNow : step.name;
  sent.toExt = step.move ? extNow : step.ext;
  const std::string dest =
      step.move ? getDirPath(theNewFileInfo_.fileAbsPath) + at.substr(getDirPath(at).size())
                : getDirPath(at) + fullName(step.name, step.ext);
  // Remembered before the request leaves: should its answer never come in
  // (a lost reply, the program killed), the file is looked up on the
  // service before anything else is sent for it (SyncManager).
  const std::string root = ctx_.sources.getRootDir(targetUserID());
  sent.fromPath = at.substr(std::min(root.size(), at.size()));
  sent.toPath = dest.substr(std::min(root.size(), dest.size()));
  (void)ctx_.db.putFileStep(sent);

  auto next = [this, steps = std::move(steps), k, done = std::move(done)](
                  QVResult code, const std::string& now) mutable {
    if (code != kQVSuccess) {
      done(code);
      return;
    }
    // The row stands where the answer put it: the step is no longer under
    // way. Any other answer leaves the step for the look-up to settle.
    (void)ctx_.db.removeFileStep(targetUserID(), oldFileInfo_.fileID);
    runSteps(std::move(steps), k + 1, now, std::move(done));
  };
  if (step.move) {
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
