// The settling of file moves and renames whose answer never came in (see
// SyncManager::settleFileSteps and FileStepRow.h).
#include "foundation/base/Log.h"
#include "foundation/store/DBAccessor.h"
#include "sdk/MovariAPIClient.h"
#include "sync/engine/SyncManager.h"
#include "sync/tasks/SyncSourceDataManager.h"

namespace vx {

int32_t SyncManager::settleFileSteps() {
  std::vector<FileStepRow> steps;
  (void)ctx_.db.getFileSteps(steps);
  bool settled = false;
  for (const FileStepRow& step : steps) {
    const std::string root = ctx_.sources.getRootDir(step.targetUserID);
    QVFileInfo row;
    const std::string from = root + step.fromPath;
    // A space no longer synced, or a row that moved on since (the answer
    // came in after all, the row went): nothing is left to settle.
    if (root.empty() || ctx_.db.getFileInfo(step.fileID, from, row) != kQVSuccess ||
        row.fileSyncState != 0) {
      (void)ctx_.db.removeFileStep(step.targetUserID, step.fileID);
      continue;
    }
    QVFileInfo svr;
    // Not a folder's identifier: a reply that does not say where the file
    // stands matches no step, and the row stays where it is.
    svr.filePID = -1;
    if (int32_t r = ctx_.client.getFileInfoByIDSync(step.targetUserID, step.fileID, svr);
        r != kQVSuccess) {
      return r;
    }
    if (svr.fileSyncState == 1 && svr.fileID == step.fileID && svr.filePID == step.toDirID &&
        svr.fileName == step.toName && svr.fileExt == step.toExt) {
      const std::string to = root + step.toPath;
      VXLogInfo("the service had taken the move of %@ to %@ before its answer was lost", from, to);
      (void)ctx_.db.moveFile(step.fileID, row.fileVersion, from, step.toDirID, to);
      // The file the scans saw at the old path is the one the row now
      // names, wherever it stands here: the next scan pairs it by that.
      FileIdentities& files = fileIdentities_[step.targetUserID];
      files.loadFrom(ctx_.db, step.targetUserID);
      if (const DiskIdentity* was = files.at(from)) {
        const DiskIdentity identity = *was;
        files.note(to, identity);
        files.saveTo(ctx_.db, step.targetUserID);
      }
    }
    (void)ctx_.db.removeFileStep(step.targetUserID, step.fileID);
    settled = true;
  }
  // The local change the step was sent for is compared again, from where
  // the row now stands.
  if (settled) checkLocalDiffTime_.store(0);
  return kQVSuccess;
}

}  // namespace vx
