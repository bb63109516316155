#include "sync/tasks/UpAddFileTask.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "foundation/base/Log.h"
#include "foundation/base/PathUtils.h"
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

std::string fullNameOf(const QVFileInfo& f) {
  return f.fileExt.empty() ? f.fileName : f.fileName + "." + f.fileExt;
}

bool hasChunksToDo(const std::vector<ChunkStatus>& progress) {
  return std::any_of(progress.begin(), progress.end(),
                     [](const ChunkStatus& c) { return c.status == kChunkNeedProcess; });
}

}  // namespace

UpAddFileTask::UpAddFileTask(SyncContext& ctx, int64_t userID, QVFileInfo fileInfo)
    : BaseTask(ctx, kUpAddFileTask, userID),
      fileInfo_(std::move(fileInfo)),
      rowPath_(fileInfo_.fileAbsPath),
      fileFullName_(fullNameOf(fileInfo_)) {}

const std::string& UpAddFileTask::contentPath() const {
  return fileInfo_.fileRefAbsPath.empty() ? fileInfo_.fileAbsPath : fileInfo_.fileRefAbsPath;
}

std::optional<SQLDict> UpAddFileTask::preprocessTask() {
  fileInfo_.fileID = ctx_.db.nextTempFileID();
  fileInfo_.fileSyncState = -1;
  return ctx_.db.dictionaryOfAddFile(targetUserID(), fileInfo_);
}

void UpAddFileTask::onStart() {
  ctx_.logger.setTooltip(kTooltipProgress, kFileIndexingTooltip, fileFullName_);
  VXLogInfo(kFileUpIndexingLog, pathInSpace(ctx_.sources.getRootDir(targetUserID()), rowPath_));
}

void UpAddFileTask::report(int32_t code) {
  if (callback_) {
    auto cb = std::move(callback_);
    callback_ = {};
    cb(code);
  }
}

void UpAddFileTask::processTask(TaskCompletion done) {
  callback_ = std::move(done);
  TransferAssistant& ta = *ctx_.transfer;
  if (fileInfo_.fileID >= 0) {
    // A broken upload: check the file against its chunk rows, then send
    // what is left.
    ta.progress().clear();
    (void)ctx_.db.getFileProgress(fileInfo_.fileID, fileInfo_.fileVersion, ta.progress());
    if (!fileInfo_.fileRefAbsPath.empty()) fileInfo_.fileAbsPath = fileInfo_.fileRefAbsPath;
    DeltaTransfer::sharedTransfer().continueUploadFile(fileInfo_, ta, [this](int32_t r) {
      if (r != kQVSuccess) {
        ctx_.transfer->clearAll();
        report(r);
        return;
      }
      ctx_.logger.setTooltip(kTooltipProgress, kFileContinueUploadingTooltip, fileFullName_);
      startUploading(kTransferResumedUpload);
    });
    return;
  }
  int64_t parentID = 0;
  const std::string parent = getDirPath(fileInfo_.fileAbsPath);
  if (QVResult r =
          resolveParentDirID(ctx_, targetUserID(), fileInfo_.fileAbsPath, parent, parentID);
      r != kQVSuccess) {
    report(r);
    return;
  }
  fileInfo_.filePID = parentID;
  const int64_t tempID = fileInfo_.fileID;
  if (!fileInfo_.fileRefAbsPath.empty()) fileInfo_.fileAbsPath = fileInfo_.fileRefAbsPath;
  if (fileInfo_.fileAttribute == 0) {
    // A record copy on the way left the permission bits out: the
    // announcement still carries the file's own.
    struct stat st {};
    if (::stat(fileInfo_.fileAbsPath.c_str(), &st) == 0)
      fileInfo_.fileAttribute = st.st_mode & 0777;
  }
  ta.progress().clear();
  DeltaTransfer::sharedTransfer().uploadNewFile(
      targetUserID(), fileInfo_, ta, [this, tempID](int32_t r) {
        if (r != kQVSuccess) {
          ctx_.transfer->clearAll();
          report(r);
          return;
        }
        ctx_.logger.setTooltip(kTooltipProgress, kFileUploadingTooltip, fileFullName_);
        (void)ctx_.db.updateFile(tempID, fileInfo_);
        (void)ctx_.db.initFileStateAndChunkInfo(targetUserID(), fileInfo_, 1,
                                                ctx_.transfer->progress(), false);
        startUploading(kTransferNewUpload);
      });
}

void UpAddFileTask::startUploading(int32_t transferType) {
  ctx_.transfer->initTaskAndStart(targetUserID(), fileInfo_, fileInfo_.fileAbsPath, transferType,
                                  [this](int32_t t) { commit(t); });
}

void UpAddFileTask::commit(int32_t transferResult) {
  if (transferResult != kQVSuccess) {
    report(transferResult);
    return;
  }
  struct stat st {};
  if (::stat(fileInfo_.fileAbsPath.c_str(), &st) == 0) {
    const int64_t mtime = millisFromFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    if (static_cast<int64_t>(st.st_size) != fileInfo_.fileSize ||
        mtime != fileInfo_.fileModifyTime) {
      // Changed while it was sent: the next scan uploads what is there now.
      report(kQVTaskCancelled);
      return;
    }
  }
  ctx_.client.commitFile(targetUserID(), fileInfo_.fileID, fileInfo_.fileVersion,
                         fileInfo_.fileSize, [this](QVResult code) {
                           if (code != kQVSuccess) {
                             report(code);
                             return;
                           }
                           report(ctx_.db.updateFileState(fileInfo_.fileID, rowPath_, 0));
                         });
}

void UpAddFileTask::processTodoTask(TaskCompletion done) {
  callback_ = std::move(done);
  QVFileInfo check = fileInfo_;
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
        if (*freeBytes < fileInfo_.fileSize) {
          report(kQVOutOfQuota);
          return;
        }
        if (fileInfo_.fileID < 0) {
          report(kQVTaskCancelled);
          return;
        }
        // The announcement went through. A quota stop during the transfer
        // can leave chunks unsent: send them before the commit.
        std::vector<ChunkStatus> rows;
        (void)ctx_.db.getFileProgress(fileInfo_.fileID, fileInfo_.fileVersion, rows);
        if (!hasChunksToDo(rows)) {
          commit(kQVSuccess);
          return;
        }
        ctx_.transfer->queue().async([this, rows = std::move(rows)]() mutable {
          TransferAssistant& ta = *ctx_.transfer;
          ta.progress() = std::move(rows);
          fileInfo_.fileAbsPath = contentPath();
          DeltaTransfer::sharedTransfer().continueUploadFile(fileInfo_, ta, [this](int32_t r) {
            if (r != kQVSuccess) {
              ctx_.transfer->clearAll();
              report(r);
              return;
            }
            startUploading(kTransferResumedUpload);
          });
        });
      });
}

void UpAddFileTask::onSucceed() { ctx_.recentFiles.saveRecentlyFile(rowPath_); }

void UpAddFileTask::onCancel() {
  if (fileInfo_.fileID > 0) {
    (void)ctx_.client.discardUnfinishedFileSync(targetUserID(), fileInfo_.fileID,
                                                fileInfo_.fileVersion);
  }
  QVFileInfo row = fileInfo_;
  row.fileAbsPath = rowPath_;
  (void)ctx_.db.restoreFileStatus(row, kUpAddFileTask);
}

std::string UpAddFileTask::getTodoTaskDescription() const {
  if (todoReason() == kQVOutOfQuota) return stringWithFormat(kOutOfQuota, fileFullName_);
  if (todoReason() == kQVFileAccessErr) return stringWithFormat(kFileAccessErr, fileFullName_);
  return {};
}

}  // namespace vx
