#include "sync/tasks/UpAddFileTask.h"

#include <sys/stat.h>

#include <utility>

#include "foundation/base/Log.h"
#include "foundation/base/PathUtils.h"
#include "foundation/base/QVLogger.h"
#include "foundation/records/TextOrder.h"
#include "foundation/store/DBAccessor.h"
#include "sdk/MovariAPIClient.h"
#include "sync/tasks/DeltaTransfer.h"
#include "sync/tasks/RecordFileHelper.h"
#include "sync/tasks/SyncSourceDataManager.h"
#include "sync/tasks/TransferAssistant.h"
#include "sync/tasks/UpTaskSupport.h"
#include "sync/tasks/UpTaskTexts.h"

namespace vx {

UpAddFileTask::UpAddFileTask(SyncContext& ctx, int64_t userID, QVFileInfo fileInfo)
    : BaseTask(ctx, kUpAddFileTask, userID),
      fileInfo_(std::move(fileInfo)),
      rowPath_(fileInfo_.fileAbsPath),
      fileFullName_(vx::fileFullName(fileInfo_)) {}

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

void UpAddFileTask::processTask(TaskCompletion done) {
  callback_ = std::move(done);
  if (fileInfo_.fileID >= 0) {
    // A broken upload: check the file against its chunk rows, then send
    // what is left.
    std::vector<ChunkStatus> rows;
    (void)ctx_.db.getFileProgress(fileInfo_.fileID, fileInfo_.fileVersion, rows);
    const bool allSent = !hasChunksToDo(rows);
    checkBrokenUpload(ctx_, transfer(), fileInfo_, contentPath(), std::move(rows), fileFullName_,
                      [this, allSent](int32_t r) {
                        if (r != kQVSuccess && allSent && adoptCommitted()) {
                          report(kQVSuccess);
                          return;
                        }
                        sendRestAfterCheck(r);
                      });
    return;
  }
  announce();
}

void UpAddFileTask::announce() {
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
  const int64_t tempVersion = fileInfo_.fileVersion;
  if (!fileInfo_.fileRefAbsPath.empty()) fileInfo_.fileAbsPath = fileInfo_.fileRefAbsPath;
  TransferAssistant& ta = transfer();
  ta.progress().clear();
  // From here on the file the scan read is read, through one descriptor.
  if (QVResult opened = openUploadSource(ctx_, ta, fileInfo_, fileInfo_.fileAbsPath);
      opened != kQVSuccess) {
    ta.clearAll();
    report(opened);
    return;
  }
  if (fileInfo_.fileAttribute == 0) {
    // A record copy on the way left the permission bits out: the
    // announcement still carries the file's own.
    struct stat st {};
    if (::fstat(ta.handedUploadFile(), &st) == 0) fileInfo_.fileAttribute = st.st_mode & 0777;
  }
  DeltaTransfer::sharedTransfer().uploadNewFile(
      targetUserID(), fileInfo_, ta, [this, tempID, tempVersion](int32_t r) {
        if (r != kQVSuccess) {
          transfer().clearAll();
          report(r);
          return;
        }
        ctx_.logger.setTooltip(kTooltipProgress, kFileUploadingTooltip, fileFullName_);
        // Deferred, and in the file before the first chunk leaves (below) or,
        // with nothing to send, before the commit request: a restart then
        // goes on with the version the service handed out. Announced again
        // instead, the file could get a new identifier, and the version
        // announced first would stay on the service, hidden, for good.
        (void)ctx_.db.updateFile(tempID, fileInfo_, StoreWrite::Deferred);
        (void)ctx_.db.initFileStateAndChunkInfo(targetUserID(), fileInfo_, 1, transfer().progress(),
                                                false, StoreWrite::Deferred);
        if (!hasChunksToDo(transfer().progress())) {
          startUploading(kTransferNewUpload);
          return;
        }
        // One commit serves every small upload that got its answer meanwhile.
        auto send = [this, tempID, tempVersion,
                     generation = transfer().generation()](bool committed) {
          if (generation != transfer().generation()) {
            // The transfers were cleared meanwhile: nothing is sent.
            report(kQVTaskCancelled);
          } else if (!committed) {
            dropAnnouncement(tempID, tempVersion);
          } else {
            startUploading(kTransferNewUpload);
          }
        };
        ctx_.db.commitDeferredThen(transfer().queue(), std::move(send));
      });
}

void UpAddFileTask::dropAnnouncement(int64_t tempID, int64_t tempVersion) {
  // Nothing on record names the announced version any more: drop it on the
  // service now, and let the retry announce the file afresh.
  (void)ctx_.client.discardUnfinishedFileSync(targetUserID(), fileInfo_.fileID,
                                              fileInfo_.fileVersion);
  fileInfo_.fileID = tempID;
  fileInfo_.fileVersion = tempVersion;
  transfer().clearAll();
  report(kQVDBUpdateFailed);
}

bool UpAddFileTask::adoptCommitted() {
  // The file changed since the version was sent whole: the service may
  // hold it committed already, and a drop would be refused. The change
  // then goes up as the file's next version, by the next scan.
  QVFileInfo row = fileInfo_;
  row.fileAbsPath = rowPath_;
  return adoptCommittedUpload(ctx_, targetUserID(), std::move(row));
}

void UpAddFileTask::sendRestAfterCheck(int32_t checkResult) {
  if (checkResult != kQVSuccess) {
    report(checkResult);
    return;
  }
  startUploading(kTransferResumedUpload);
}

void UpAddFileTask::startUploading(int32_t transferType) {
  transfer().initTaskAndStart(targetUserID(), fileInfo_, fileInfo_.fileAbsPath, transferType,
                              [this](int32_t t) { commit(t); });
}

void UpAddFileTask::commit(int32_t transferResult) {
  // Once the service has committed, a restart must find the row with the
  // service's identifier and every chunk done, to commit again rather than
  // announce a name the service now holds.
  ctx_.db.commitDeferred();
  commitSentFile(ctx_, targetUserID(), fileInfo_, transferResult, [this](QVResult code) {
    if (code != kQVSuccess) {
      report(code);
      return;
    }
    // Deferred: it reaches the file with the next task's first store write.
    // Lost in a crash, the row is found mid-upload with every chunk done,
    // and the next start commits it again.
    report(ctx_.db.updateFileState(fileInfo_.fileID, rowPath_, 0, StoreWrite::Deferred));
  });
}

void UpAddFileTask::processTodoTask(TaskCompletion done) {
  callback_ = std::move(done);
  checkRoomForParkedUpload(
      ctx_, targetUserID(), fileInfo_, contentPath(), fileInfo_.fileSize, [this](QVResult code) {
        if (code != kQVSuccess) {
          report(code);
          return;
        }
        if (fileInfo_.fileID < 0) {
          // The service refused the announcement itself (the name is taken
          // there): ask again, so the task keeps its back-off instead of a
          // cancel that the next scan would queue afresh.
          transfer().queue().async([this] { announce(); });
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
        transfer().queue().async([this, rows = std::move(rows)]() mutable {
          checkBrokenUpload(ctx_, transfer(), fileInfo_, contentPath(), std::move(rows),
                            std::nullopt, [this](int32_t r) { sendRestAfterCheck(r); });
        });
      });
}

std::optional<std::vector<std::string>> UpAddFileTask::sideBySideKeys() const {
  if (fileInfo_.fileSize > kChunkSize) return std::nullopt;
  return std::vector<std::string>{"path:" + records::lowercased(rowPath_)};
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

std::optional<int64_t> UpAddFileTask::onPutAside() {
  int32_t state = 0;
  if (fileInfo_.fileID > 0 &&
      ctx_.db.getFileState(fileInfo_.fileID, rowPath_, state) == kQVSuccess && state == 1) {
    return fileInfo_.fileID;
  }
  onCancel();
  return std::nullopt;
}

std::string UpAddFileTask::getTodoTaskDescription() const {
  return parkedUploadDescription(todoReason(), fileFullName_);
}

}  // namespace vx
