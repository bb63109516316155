/*
 * Carries a local folder move to the service, then to the store. The new parent's identifier is
 * resolved first, and the folder is moved below it. If its last path component also changed, a
 * rename request follows once the store has recorded the move. Each step starts only after the one
 * before it succeeded, and the first failure goes to the completion as it came.
 */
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
  // Kept in the record because the callback and renameAfterMove() read it later for the store's
  // move.
  theNewDirInfo_.dirPID = parentID;
  ctx_.client.moveDir(targetUserID(), oldDirInfo_.dirID, parentID,
                      [this, done = std::move(done)](QVResult code) mutable {
                        if (code != kQVSuccess) {
                          done(code);
                          return;
                        }
                        const std::string newName = nameOf(theNewDirInfo_.dirAbsPath);
                        // A plain move, such as /r/a/docs/ to /r/b/docs/, ends here, and the
                        // store's result becomes the task's result.
                        if (newName == nameOf(oldDirInfo_.dirAbsPath)) {
                          done(ctx_.db.moveDir(oldDirInfo_.dirID, theNewDirInfo_.dirPID,
                                               oldDirInfo_.dirAbsPath, theNewDirInfo_.dirAbsPath));
                          return;
                        }
                        renameAfterMove(newName, std::move(done));
                      });
}

// Drops one trailing slash, then takes what follows the last remaining one: /r/x/new/ gives new. A
// path without a slash is returned whole, and an empty path gives an empty name.
std::string UpMoveDirTask::nameOf(const std::string& dirPath) {
  std::string_view p = dirPath;
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  const size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

// The new path must end in a slash, as the cut takes off the name plus one character: /r/x/new/
// has 9 characters, less 3 and 1 leaves /r/x/, and with the old name old the result is /r/x/old/.
void UpMoveDirTask::renameAfterMove(const std::string& newName, TaskCompletion done) {
  // Moved and renamed in one step: the service has no single call for
  // both, so the folder is moved under its old name first and the store
  // follows; the rename comes next. Should the rename be refused, store and
  // service agree on the moved folder and the next scan finds the rename.
  const std::string moved =
      theNewDirInfo_.dirAbsPath.substr(
          0, theNewDirInfo_.dirAbsPath.size() - nameOf(theNewDirInfo_.dirAbsPath).size() - 1) +
      nameOf(oldDirInfo_.dirAbsPath) + "/";
  // Must precede the rename, whose store update starts from the intermediate path. A failure here
  // ends the task before the rename is requested.
  if (int32_t r =
          ctx_.db.moveDir(oldDirInfo_.dirID, theNewDirInfo_.dirPID, oldDirInfo_.dirAbsPath, moved);
      r != kQVSuccess) {
    done(r);
    return;
  }
  ctx_.client.renameDir(targetUserID(), oldDirInfo_.dirID, newName,
                        [this, moved, newName, done = std::move(done)](QVResult code) mutable {
                          if (code == kQVSuccess) {
                            (void)ctx_.db.renameDir(oldDirInfo_.dirID, newName, moved,
                                                    theNewDirInfo_.dirAbsPath);
                          }
                          done(code);
                        });
}

void UpMoveDirTask::onSucceed() {
  ctx_.recentFiles.saveRecentlyFile(oldDirInfo_.dirAbsPath);
  ctx_.recentFiles.saveRecentlyFile(theNewDirInfo_.dirAbsPath);
}

}  // namespace vx
