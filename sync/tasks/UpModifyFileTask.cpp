#include "sync/tasks/UpModifyFileTask.h"

#include <utility>

#include "foundation/base/Log.h"
#include "foundation/base/QVLogger.h"
#include "foundation/store/DBAccessor.h"
#include "sdk/MovariAPIClient.h"
#include "sync/tasks/DeltaTransfer.h"
#include "sync/tasks/RecordFileHelper.h"
#include "sync/tasks/SyncSourceDataManager.h"
#include "sync/tasks/TransferAssistant.h"
#include "sync/tasks/UpTaskSupport.h"
#include "sync/tasks/UpTaskTexts.h"

namespace vx {

namespace {

constexpr int32_t kStateUploadingModified = 4;

}  // namespace

UpModifyFileTask::UpModifyFileTask(SyncContext& ctx, int64_t userID, QVFileInfo oldFileInfo,
                                   QVFileInfo newFileInfo)
    : BaseTask(ctx, kUpModifyFileTask, userID),
      oldFileInfo_(std::move(oldFileInfo)),
      theNewFileInfo_(std::move(newFileInfo)) {
  fileFullName_ = vx::fileFullName(oldFileInfo_);
  theNewFileInfo_.fileID = oldFileInfo_.fileID;
  theNewFileInfo_.fileVersion = oldFileInfo_.fileVersion;
  theNewFileInfo_.filePID = oldFileInfo_.filePID;
}

const std::string& UpModifyFileTask::contentPath() const {
  return theNewFileInfo_.fileRefAbsPath.empty() ? theNewFileInfo_.fileAbsPath
                                                : theNewFileInfo_.fileRefAbsPath;
}

std::optional<SQLDict> UpModifyFileTask::preprocessTask() {
  return ctx_.db.dictionaryOfUpdateFileState(oldFileInfo_.fileID, oldFileInfo_.fileAbsPath, -4);
}

void UpModifyFileTask::onStart() {
  ctx_.logger.setTooltip(kTooltipProgress, kFileIndexingTooltip, fileFullName_);
  VXLogInfo(kFileUpModifyIndexingLog,
            pathInSpace(ctx_.sources.getRootDir(targetUserID()), oldFileInfo_.fileAbsPath),
            oldFileInfo_.fileID, oldFileInfo_.fileVersion);
}

void UpModifyFileTask::processTask(TaskCompletion done) {
  callback_ = std::move(done);
  int32_t state = 0;
  (void)ctx_.db.getFileState(oldFileInfo_.fileID, oldFileInfo_.fileAbsPath, state);
  TransferAssistant& ta = transfer();
  ta.progress().clear();
  if (state == kStateUploadingModified) {
    // A broken upload of a new version: its chunk rows carry that version,
    // not the synchronised one.
    int64_t resumeVersion = 0;
    if (ctx_.db.getResumeVersion(oldFileInfo_.fileID, oldFileInfo_.fileVersion, resumeVersion) ==
        kQVSuccess) {
      theNewFileInfo_.fileVersion = resumeVersion;
    }
    std::vector<ChunkStatus> rows;
    (void)ctx_.db.getFileProgress(theNewFileInfo_.fileID, theNewFileInfo_.fileVersion, rows);
    resumeTransfer(std::move(rows));
    return;
  }
  (void)ctx_.db.getFileProgress(oldFileInfo_.fileID, oldFileInfo_.fileVersion, ta.progress());
  if (!theNewFileInfo_.fileRefAbsPath.empty()) theNewFileInfo_.fileAbsPath = contentPath();
  // From here on the file the scan read is read, through one descriptor.
  if (QVResult opened = openUploadSource(ctx_, ta, theNewFileInfo_, contentPath());
      opened != kQVSuccess) {
    ta.clearAll();
    report(opened);
    return;
  }
  DeltaTransfer::sharedTransfer().uploadModifiedFile(
      targetUserID(), oldFileInfo_, theNewFileInfo_, ta, [this](int32_t r) {
        if (r == kQVSuccess) {
          ctx_.logger.setTooltip(kTooltipProgress, kFileUploadingTooltip, fileFullName_);
          startUploading(kTransferNewUpload);
          return;
        }
        transfer().clearAll();
        if (r != kQVFileUnchanged) {
          report(r);
          return;
        }
        // The times recorded are those the digest was read under (the read
        // checked them): a save landing after the read keeps a newer time
        // than the row, so the next scan still sees it.
        (void)ctx_.db.updateFileTimeAndState(theNewFileInfo_.fileID, oldFileInfo_.fileAbsPath,
                                             theNewFileInfo_.fileCreateTime,
                                             theNewFileInfo_.fileModifyTime);
        report(kQVSuccess);
      });
}

void UpModifyFileTask::resumeTransfer(std::vector<ChunkStatus> rows) {
  const bool allSent = !hasChunksToDo(rows);
  checkBrokenUpload(ctx_, transfer(), theNewFileInfo_, contentPath(), std::move(rows),
                    fileFullName_, [this, allSent](int32_t r) {
                      if (r != kQVSuccess && allSent && adoptCommitted()) {
                        report(kQVSuccess);
                        return;
                      }
                      if (r != kQVSuccess) {
                        report(r);
                        return;
                      }
                      startUploading(kTransferResumedUpload);
                    });
}

bool UpModifyFileTask::adoptCommitted() {
  if (theNewFileInfo_.fileVersion == oldFileInfo_.fileVersion) return false;
  // The file changed since the new version was sent whole: the service may
  // hold it committed already, and a drop would be refused. The row keeps
  // the synchronised version's times (older than the change), so the next
  // scan sends the change as the version after it.
  QVFileInfo row = theNewFileInfo_;
  row.fileAbsPath = oldFileInfo_.fileAbsPath;
  row.filePID = oldFileInfo_.filePID;
  row.fileCreateTime = oldFileInfo_.fileCreateTime;
  row.fileModifyTime = oldFileInfo_.fileModifyTime;
  return adoptCommittedUpload(ctx_, targetUserID(), std::move(row));
}

void UpModifyFileTask::startUploading(int32_t transferType) {
  if (transferType == kTransferNewUpload) {
    // The row keeps the synchronised version's times while the new one is
    // on its way: a cancel puts the row back to that version, and with the
    // edit's time (and an unchanged size) the next scan would take the
    // edit for synchronised and never send it.
    QVFileInfo row = theNewFileInfo_;
    row.fileCreateTime = oldFileInfo_.fileCreateTime;
    row.fileModifyTime = oldFileInfo_.fileModifyTime;
    (void)ctx_.db.initFileStateAndChunkInfo(targetUserID(), row, kStateUploadingModified,
                                            transfer().progress(), false);
  }
  transfer().initTaskAndStart(targetUserID(), theNewFileInfo_, theNewFileInfo_.fileAbsPath,
                              transferType, [this](int32_t t) { commit(t); });
}

void UpModifyFileTask::commit(int32_t transferResult) {
  commitSentFile(ctx_, targetUserID(), theNewFileInfo_, transferResult,
                 [this](QVResult c) { updateDB(c); });
}

void UpModifyFileTask::updateDB(int32_t commitResult) {
  if (commitResult != kQVSuccess) {
    report(commitResult);
    return;
  }
  theNewFileInfo_.fileSyncState = 0;
  (void)ctx_.db.updateModifyFile(theNewFileInfo_);
  // The store logs a failed statement but reports success: read the row
  // back, so a row left behind in state 4 is not mistaken for done.
  QVFileInfo row;
  if (ctx_.db.getFileInfo(theNewFileInfo_.fileID, oldFileInfo_.fileAbsPath, row) != kQVSuccess ||
      row.fileSyncState != 0 || row.fileVersion != theNewFileInfo_.fileVersion) {
    VXLogError("store update after commit of %@ did not take", oldFileInfo_.fileAbsPath);
    report(kQVDBUpdateFailed);
    return;
  }
  report(kQVSuccess);
}

void UpModifyFileTask::processTodoTask(TaskCompletion done) {
  callback_ = std::move(done);
  // The room asked for is the growth over the synchronised version.
  checkRoomForParkedUpload(
      ctx_, targetUserID(), theNewFileInfo_, contentPath(),
      theNewFileInfo_.fileSize - oldFileInfo_.fileSize, [this](QVResult code) {
        if (code != kQVSuccess) {
          report(code);
          return;
        }
        int32_t state = 0;
        (void)ctx_.db.getFileState(oldFileInfo_.fileID, oldFileInfo_.fileAbsPath, state);
        if (state != kStateUploadingModified ||
            theNewFileInfo_.fileVersion == oldFileInfo_.fileVersion) {
          report(kQVTaskCancelled);
          return;
        }
        std::vector<ChunkStatus> rows;
        (void)ctx_.db.getFileProgress(theNewFileInfo_.fileID, theNewFileInfo_.fileVersion, rows);
        if (!hasChunksToDo(rows)) {
          commit(kQVSuccess);
          return;
        }
        transfer().queue().async(
            [this, rows = std::move(rows)]() mutable { resumeTransfer(std::move(rows)); });
      });
}

void UpModifyFileTask::onSucceed() { ctx_.recentFiles.saveRecentlyFile(oldFileInfo_.fileAbsPath); }

void UpModifyFileTask::onCancel() {
  // Only a version announced for this upload may be dropped; the
  // synchronised version is the service's committed content.
  if (theNewFileInfo_.fileVersion > 0 && theNewFileInfo_.fileVersion != oldFileInfo_.fileVersion) {
    (void)ctx_.client.discardUnfinishedFileSync(targetUserID(), theNewFileInfo_.fileID,
                                                theNewFileInfo_.fileVersion);
  }
  QVFileInfo row = theNewFileInfo_;
  row.fileAbsPath = oldFileInfo_.fileAbsPath;
  (void)ctx_.db.restoreFileStatus(row, kUpModifyFileTask);
}

std::optional<int64_t> UpModifyFileTask::onPutAside() {
  int32_t state = 0;
  if (ctx_.db.getFileState(oldFileInfo_.fileID, oldFileInfo_.fileAbsPath, state) == kQVSuccess &&
      state == kStateUploadingModified) {
    return oldFileInfo_.fileID;
  }
  onCancel();
  return std::nullopt;
}

std::string UpModifyFileTask::getTodoTaskDescription() const {
  return parkedUploadDescription(todoReason(), fileFullName_);
}

}  // namespace vx
