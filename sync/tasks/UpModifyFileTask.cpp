#include "sync/tasks/UpModifyFileTask.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "foundation/base/Log.h"
#include "foundation/base/QVLogger.h"
#include "foundation/base/SyncScope.h"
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
  fileFullName_ = oldFileInfo_.fileExt.empty() ? oldFileInfo_.fileName
                                               : oldFileInfo_.fileName + "." + oldFileInfo_.fileExt;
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

void UpModifyFileTask::report(int32_t code) {
  if (callback_) {
    auto cb = std::move(callback_);
    callback_ = {};
    cb(code);
  }
}

void UpModifyFileTask::processTask(TaskCompletion done) {
  callback_ = std::move(done);
  int32_t state = 0;
  (void)ctx_.db.getFileState(oldFileInfo_.fileID, oldFileInfo_.fileAbsPath, state);
  TransferAssistant& ta = *ctx_.transfer;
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
  DeltaTransfer::sharedTransfer().uploadModifiedFile(
      targetUserID(), oldFileInfo_, theNewFileInfo_, ta, [this](int32_t r) {
        if (r == kQVSuccess) {
          ctx_.logger.setTooltip(kTooltipProgress, kFileUploadingTooltip, fileFullName_);
          startUploading(kTransferNewUpload);
          return;
        }
        ctx_.transfer->clearAll();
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
  TransferAssistant& ta = *ctx_.transfer;
  ta.progress() = std::move(rows);
  theNewFileInfo_.fileAbsPath = contentPath();
  DeltaTransfer::sharedTransfer().continueUploadFile(theNewFileInfo_, ta, [this](int32_t r) {
    if (r != kQVSuccess) {
      ctx_.transfer->clearAll();
      report(r);
      return;
    }
    ctx_.logger.setTooltip(kTooltipProgress, kFileContinueUploadingTooltip, fileFullName_);
    startUploading(kTransferResumedUpload);
  });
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
                                            ctx_.transfer->progress(), false);
  }
  ctx_.transfer->initTaskAndStart(targetUserID(), theNewFileInfo_, theNewFileInfo_.fileAbsPath,
                                  transferType, [this](int32_t t) { commit(t); });
}

void UpModifyFileTask::commit(int32_t transferResult) {
  if (transferResult != kQVSuccess) {
    report(transferResult);
    return;
  }
  struct stat st {};
  if (::stat(theNewFileInfo_.fileAbsPath.c_str(), &st) == 0) {
    const int64_t mtime = millisFromFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    if (static_cast<int64_t>(st.st_size) != theNewFileInfo_.fileSize ||
        mtime != theNewFileInfo_.fileModifyTime) {
      report(kQVTaskCancelled);
      return;
    }
  }
  ctx_.client.commitFile(targetUserID(), theNewFileInfo_.fileID, theNewFileInfo_.fileVersion,
                         theNewFileInfo_.fileSize, [this](QVResult c) { updateDB(c); });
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
  QVFileInfo check = theNewFileInfo_;
  check.fileAbsPath = contentPath();
  if (QVResult r = validateFileStatus(check); r != kQVSuccess) {
    report(r);
    return;
  }
  ctx_.client.getQuotaInfo(
      targetUserID(), false, [this](QVResult code, std::optional<std::vector<QuotaInfo>> quotas) {
        if (code != kQVSuccess) {
          report(code);
          return;
        }
        const std::optional<int64_t> freeBytes = freeBytesOfSpace(quotas, targetUserID());
        if (!freeBytes) {
          report(kQVTaskCancelled);
          return;
        }
        if (*freeBytes < theNewFileInfo_.fileSize - oldFileInfo_.fileSize) {
          report(kQVOutOfQuota);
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
        const bool todo = std::any_of(rows.begin(), rows.end(), [](const ChunkStatus& c) {
          return c.status == kChunkNeedProcess;
        });
        if (!todo) {
          commit(kQVSuccess);
          return;
        }
        ctx_.transfer->queue().async(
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

std::string UpModifyFileTask::getTodoTaskDescription() const {
  if (todoReason() == kQVOutOfQuota) return stringWithFormat(kOutOfQuota, fileFullName_);
  if (todoReason() == kQVFileAccessErr) return stringWithFormat(kFileAccessErr, fileFullName_);
  return {};
}

}  // namespace vx
