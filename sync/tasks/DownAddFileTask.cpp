#include "sync/tasks/DownAddFileTask.h"

#include <cerrno>

#include "foundation/base/FileDigest.h"
#include "foundation/base/Log.h"
#include "foundation/base/PathUtils.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/base/QVLogger.h"
#include "foundation/base/StringFormat.h"
#include "foundation/records/TextOrder.h"
#include "foundation/store/DBAccessor.h"
#include "sdk/MovariAPIClient.h"
#include "sync/tasks/DeltaTransfer.h"
#include "sync/tasks/DownTaskTexts.h"
#include "sync/tasks/DownloadSupport.h"
#include "sync/tasks/FollowedFolders.h"
#include "sync/tasks/LinkTexts.h"
#include "sync/tasks/LocalFs.h"
#include "sync/tasks/RecordFileHelper.h"
#include "sync/tasks/TaskTexts.h"
#include "sync/tasks/TransferAssistant.h"

namespace vx {

namespace {
constexpr int32_t kStatePending = -1;
constexpr int32_t kStateCheckOut = 2;
}  // namespace

DownAddFileTask::DownAddFileTask(SyncContext& ctx, int64_t userID, QVFileInfo fileInfo)
    : BaseTask(ctx, kDownAddFileTask, userID), fileInfo_(std::move(fileInfo)) {
  fileFullName_ =
      fileInfo_.fileExt.empty() ? fileInfo_.fileName : fileInfo_.fileName + "." + fileInfo_.fileExt;
}

std::optional<SQLDict> DownAddFileTask::preprocessTask() {
  fileInfo_.fileSyncState = kStatePending;
  return ctx_.db.dictionaryOfAddFile(targetUserID(), fileInfo_);
}

void DownAddFileTask::onStart() {
  ctx_.logger.setTooltip(kTooltipProgress, kFileIndexingTooltip, fileFullName_);
  VXLogInfo(kFileDownIndexingLog, fileInfo_.fileAbsPath, static_cast<long long>(fileInfo_.fileID),
            static_cast<long long>(fileInfo_.fileVersion));
}

void DownAddFileTask::report(int32_t code) {
  if (callback_) callback_(code);
}

void DownAddFileTask::processTask(TaskCompletion done) {
  callback_ = std::move(done);
  const localfs::HeldRoot root = syncRootOf(ctx_);
  localfs::ItemStat st;
  const int looked = localfs::statItem(root, fileInfo_.fileAbsPath, st);
  // A local file where the service holds this file's folder would refuse
  // the placing after the whole transfer: it meets its conflict first.
  if (looked == ENOTDIR &&
      clearFoldersAbove(ctx_, targetUserID(), fileInfo_.fileAbsPath) != kQVSuccess) {
    report(kQVFileAccessErr);
    return;
  }
  if (looked == 0 && st.isRegular && st.size == fileInfo_.fileSize) {
    const auto md5 = fileMD5(fileInfo_.fileAbsPath);
    if (md5 && *md5 == fileInfo_.fileMD5) {
      syncMetaInfo(false);
      return;
    }
  } else if ((looked != 0 || st.isSymlink) && settleThroughLink()) {
    return;
  }

  int64_t cachedTime = 0;
  std::string name;
  if (ctx_.db.searchInCache(fileInfo_.fileSize, fileInfo_.fileMD5, cachedTime, name) ==
      kQVSuccess) {
    cacheFileName_ = name;
    cacheFileAbsPath_ = cacheDirOf(ctx_) + cacheFileName_;
    localfs::ItemStat kept;
    const int64_t keptTime = localfs::statItem(root, cacheFileAbsPath_, kept) == 0 && kept.isRegular
                                 ? kept.modifyTimeMs
                                 : 0;
    if (keptTime == cachedTime) {
      if (ctx_.db.restoreChunkIfExist(fileInfo_.fileID, fileInfo_.fileVersion) == kQVNotFound) {
        syncMetaInfo(true);
      } else {
        ctx_.db.updateFileState(fileInfo_.fileID, fileInfo_.fileAbsPath, kStateCheckOut);
        moveFromCache();
      }
      return;
    }
    ctx_.db.removeFromCache(cacheFileName_);
  }
  startDownload();
}

bool DownAddFileTask::settleThroughLink() {
  localfs::ItemStat behind;
  switch (settleDownloadThroughLink(syncRootOf(ctx_), fileInfo_.fileAbsPath, fileInfo_.fileSize,
                                    fileInfo_.fileMD5, linkWait_, behind)) {
    case ThroughLink::kNoLink:
      return false;
    case ThroughLink::kIdentical:
      placedTimes_.emplace(behind.createTimeMs, behind.modifyTimeMs);
      syncMetaInfo(false);
      return true;
    case ThroughLink::kWaits:
      // Nothing is fetched: it could not be placed.
      report(kQVFileAccessErr);
      return true;
  }
  return false;
}

void DownAddFileTask::startDownload() {
  cacheFileAbsPath_ = fileInfo_.getCachePath(cacheDirOf(ctx_));
  int32_t state = kStatePending;
  (void)ctx_.db.getFileState(fileInfo_.fileID, fileInfo_.fileAbsPath, state);
  prepareChunkDownload(ctx_, transfer(), targetUserID(), fileInfo_, cacheFileAbsPath_,
                       fileFullName_, state == kStateCheckOut,
                       [this](int32_t code, int32_t transferType) {
                         if (code != kQVSuccess) {
                           report(code);
                           return;
                         }
                         startDownloading(transferType);
                       });
}

void DownAddFileTask::syncMetaInfo(bool cacheHit) {
  auto chunks = std::make_shared<std::vector<ChunkStatus>>();
  ctx_.client.getFileChunksInfo(
      targetUserID(), fileInfo_.fileID, fileInfo_.fileVersion, chunks,
      [this, chunks, cacheHit](int32_t code) {
        if (code != kQVSuccess) {
          report(code);
          return;
        }
        if (cacheHit) {
          // The reply comes on the main thread; placing the kept file reads
          // all of it for its MD5, which belongs on the task queue, not on
          // the thread that draws the tray and the windows.
          transfer().queue().async([this, chunks] {
            ctx_.db.initFileStateAndChunkInfo(targetUserID(), fileInfo_, kStateCheckOut, *chunks,
                                              true);
            moveFromCache();
          });
          return;
        }
        int64_t created = 0, modified = 0;
        if (placedTimes_) {
          // The file behind a link: placedFileTimes() does not pass it.
          fileInfo_.fileCreateTime = placedTimes_->first;
          fileInfo_.fileModifyTime = placedTimes_->second;
          placedTimes_.reset();
        } else if (placedFileTimes(syncRootOf(ctx_), fileInfo_.fileAbsPath, created, modified)) {
          fileInfo_.fileCreateTime = created;
          fileInfo_.fileModifyTime = modified;
        }
        report(ctx_.db.initFileStateAndChunkInfo(targetUserID(), fileInfo_, 0, *chunks, true));
      });
}

void DownAddFileTask::markPlaced() {
  int64_t created = 0, modified = 0;
  if (placedTimes_) {
    // The cache file renamed into place: same inode, same times.
    created = placedTimes_->first;
    modified = placedTimes_->second;
    placedTimes_.reset();
  } else {
    (void)placedFileTimes(syncRootOf(ctx_), fileInfo_.fileAbsPath, created, modified);
  }
  // Deferred: it reaches the file with the next task's first store write.
  // Lost in a crash, the row is found mid-download: a resumed task adopts
  // the placed file, which already has the service's content, and when the
  // service's file changed or went meanwhile, the resume knows the file by
  // its chunk rows (PlacedDownload.h) and records it as this version.
  ctx_.db.updateFileTimeAndState(fileInfo_.fileID, fileInfo_.fileAbsPath, created, modified,
                                 StoreWrite::Deferred);
}

void DownAddFileTask::moveFromCache() {
  const int32_t code = protectedMove();
  switch (code) {
    case kQVSuccess:
      ctx_.db.removeFromCache(cacheFileName_);
      markPlaced();
      report(kQVSuccess);
      return;
    case kQVCacheFileMiss:
      ctx_.db.removeFromCache(cacheFileName_);
      report(kQVTaskCancelled);
      return;
    case kQVDataMismatch:
      // The kept file is not what its index row says: forget it; the next
      // pull downloads the file.
      ctx_.db.removeFromCache(cacheFileName_);
      (void)localfs::removeFile(syncRootOf(ctx_), cacheFileAbsPath_);
      report(kQVTaskCancelled);
      return;
    default:
      report(code);
      return;
  }
}

void DownAddFileTask::startDownloading(int32_t transferType) {
  TransferAssistant& assistant = transfer();
  if (transferType == kTransferNewDownload) {
    // With chunks to fetch this is deferred to the first chunk's row, which
    // is written before anything is put in place. Lost in a crash before
    // that, only the cache file's bytes are fetched again.
    ctx_.db.initFileStateAndChunkInfo(
        targetUserID(), fileInfo_, kStateCheckOut, assistant.progress(), false,
        assistant.progress().empty() ? StoreWrite::Now : StoreWrite::Deferred);
  }
  downloadIntoCache(assistant, targetUserID(), fileInfo_, cacheFileAbsPath_, transferType,
                    [this](int32_t code, std::string md5) {
                      if (code != kQVSuccess) {
                        report(code);
                        return;
                      }
                      copyOutAfterDownloadFinished(md5);
                    });
}

void DownAddFileTask::copyOutAfterDownloadFinished(const std::string& knownMD5) {
  const int32_t code = protectedMove(knownMD5);
  if (code == kQVSuccess) {
    markPlaced();
  } else if (code == kQVDataMismatch) {
    ++checksumFailures_;
    VXLogError("downloaded %@ does not have the service's MD5 (try %d)", fileInfo_.fileAbsPath,
               checksumFailures_);
    (void)localfs::removeFile(syncRootOf(ctx_), cacheFileAbsPath_);
    // Start over from a fresh row so that no chunk counts as done.
    ctx_.db.restoreFileStatus(fileInfo_, kDownAddFileTask);
    QVFileInfo row = fileInfo_;
    row.fileSyncState = kStatePending;
    ctx_.db.executeUpdateWithSQLDicts({ctx_.db.dictionaryOfAddFile(targetUserID(), row)});
    if (checksumFailures_ < kMaxChecksumFailures) {
      startDownload();
      return;
    }
    report(kQVFileAccessErr);
    return;
  }
  report(code);
}

int32_t DownAddFileTask::protectedMove(const std::string& knownMD5) {
  const localfs::HeldRoot root = syncRootOf(ctx_);
  std::string target = fileInfo_.fileAbsPath;
  placedTimes_.reset();
  placed_.reset();
  localfs::ItemStat cached;
  if (int32_t v = verifyCacheContent(root, cacheFileAbsPath_, fileInfo_.fileSize, fileInfo_.fileMD5,
                                     knownMD5, &cached);
      v != kQVSuccess) {
    return v;
  }
  // A rename keeps the cache file's identity (a copy does not).
  const std::optional<DiskIdentity> cacheIdentity = cacheFileIdentity(root, cacheFileAbsPath_);
  // Most targets are free: the move that refuses to replace anything goes
  // first, and only a name that is taken (or a missing folder, or any other
  // refusal) takes the careful way below.
  int first = localfs::renameNoReplace(root, cacheFileAbsPath_, target);
  if (first == ENOENT) {
    // The folder it goes to is missing: renamed or moved here meanwhile,
    // the file follows it (the row keeps its path; the folder's relocation
    // carries it along), instead of making the old name again.
    std::string followed = followMovedFolders(ctx_, targetUserID(), target);
    if (followed != target) {
      target = std::move(followed);
      first = localfs::renameNoReplace(root, cacheFileAbsPath_, target);
    }
  }
  if (first == 0) {
    placed_ = cacheIdentity;
    if (fileInfo_.fileAttribute != 0) {
      (void)localfs::chmodFile(root, target, maskedFileMode(fileInfo_.fileAttribute));
    }
    placedTimes_.emplace(cached.createTimeMs, cached.modifyTimeMs);
    return kQVSuccess;
  }
  QVFileInfo parked;
  const bool hasParked = ctx_.db.getDelTodoFileInfo(target, parked) != kQVNotFound;
  const std::string parent = getDirPath(target);
  // A file that took the folder's name while the chunks came in.
  if (clearFoldersAbove(ctx_, targetUserID(), target) != kQVSuccess) return kQVFileAccessErr;
  localfs::ItemStat st;
  const int looked = localfs::statItem(root, target, st);
  if (looked != 0 || st.isSymlink) {
    // A link on the way or at the name is never written through; the file
    // behind it may already be this one (a linked folder pointed back at
    // the folder it synced, say): then nothing needs placing.
    localfs::ItemStat behind;
    if (identicalThroughLink(root, target, fileInfo_.fileSize, fileInfo_.fileMD5, behind)) {
      (void)localfs::removeFile(root, cacheFileAbsPath_);
      placedTimes_.emplace(behind.createTimeMs, behind.modifyTimeMs);
      return kQVSuccess;
    }
    if (looked != 0) return kQVFileAccessErr;
  }
  if (st.exists && !st.isDir) {
    bool moveAsConflict = true;
    if (st.isRegular && hasParked) {
      // The file whose deletion is parked, untouched since: it may go.
      // Size and time must both match; an edit that kept the size stays.
      if (st.size == parked.fileSize && st.modifyTimeMs == parked.fileModifyTime) {
        if (localfs::removeFile(root, target) != 0) return kQVFileAccessErr;
        moveAsConflict = false;
      }
    } else if (st.isRegular && st.size == fileInfo_.fileSize) {
      const auto md5 = fileMD5(target);
      if (md5 && *md5 == fileInfo_.fileMD5) return kQVSuccess;
    }
    if (moveAsConflict) {
      std::string movedTo;
      if (moveAside(root, target,
                    fileConflictName(parent, fileInfo_.fileName, fileInfo_.fileExt,
                                     conflictTimeText(ctx_)),
                    movedTo) != 0) {
        return kQVFileAccessErr;
      }
      VXLogInfo("kept the local %@ as %@", target, movedTo);
    }
  } else if (st.exists) {
    if (ctx_.db.getDelTodoDirInfo(target + "/") == kQVAlreadyExist) return kQVFileAccessErr;
    std::string movedTo;
    if (moveAside(root, target, folderConflictName(target, conflictTimeText(ctx_)), movedTo) != 0) {
      return kQVFileAccessErr;
    }
    VXLogInfo("kept the local folder %@ as %@/", target, movedTo);
  }
  int moved = localfs::renameNoReplace(root, cacheFileAbsPath_, target);
  if (moved == ENOENT) {
    // The folder it goes to is missing (its folder task usually made it).
    (void)localfs::makeDirs(root, parent);
    moved = localfs::renameNoReplace(root, cacheFileAbsPath_, target);
  }
  if (moved == 0) {
    placed_ = cacheIdentity;
  } else if (localfs::copyFileNoReplace(root, cacheFileAbsPath_, target) != 0) {
    return kQVFileAccessErr;
  }
  if (fileInfo_.fileAttribute != 0) {
    (void)localfs::chmodFile(root, target, maskedFileMode(fileInfo_.fileAttribute));
  }
  if (moved == 0 && target != fileInfo_.fileAbsPath) {
    // Placed in the folder it followed: the row's path shows no file.
    placedTimes_.emplace(cached.createTimeMs, cached.modifyTimeMs);
  }
  return kQVSuccess;
}

void DownAddFileTask::processTodoTask(TaskCompletion done) {
  callback_ = std::move(done);
  if (ctx_.db.isAbsPathAlreadySynced(fileInfo_.fileAbsPath) == kQVAlreadyExist) {
    report(kQVTaskCancelled);
    return;
  }
  if (checksumFailures_ >= kMaxChecksumFailures) {
    // Parked because the received bytes never matched the service's MD5:
    // fetching the same version again would give the same bytes, so the
    // task stays parked (with its warning) until the service's file changes
    // or goes. A failed question keeps it parked too.
    const int32_t same = checkSameContentOnServer(ctx_, targetUserID(), fileInfo_);
    report(same == kQVTaskCancelled ? kQVTaskCancelled : kQVFileAccessErr);
    return;
  }
  if (checkFileStillOnServer(ctx_, targetUserID(), fileInfo_) == kQVTaskCancelled) {
    report(kQVTaskCancelled);
    return;
  }
  if (todoReason() == kQVLackOfDiskSpace) {
    // The download cache lives below the root, often not on the file
    // system of "/": ask the one that holds the cache folder.
    const int64_t free = localfs::freeSpaceOf(syncRootOf(ctx_));
    report(free >= 0 && free < fileInfo_.fileSize ? kQVLackOfDiskSpace : kQVTaskCancelled);
    return;
  }
  if (todoReason() == kQVFileAccessErr && cacheFolderRefused(ctx_)) {
    // The cache folder's name is still taken by a link or a file: the task
    // stays parked (the processor's slow retry) instead of being dropped
    // and pulled again at once.
    report(kQVFileAccessErr);
    return;
  }
  if (linkWait_) {
    // Still behind a link: a look, and a read only when what stands there
    // changed. Else a real folder stands there now: the file is fetched
    // and placed, as by a first run.
    if (settleThroughLink()) return;
    linkWait_.reset();
    processTask(std::move(callback_));
    return;
  }
  if (cacheFileAbsPath_.empty()) cacheFileAbsPath_ = fileInfo_.getCachePath(cacheDirOf(ctx_));
  const int32_t code = protectedMove();
  if (code == kQVSuccess) {
    // A placed file is synchronised; leaving the row mid-transfer would
    // make the next start treat it as a broken download.
    markPlaced();
  }
  // A cache file that is missing or fails its check is dropped with the
  // task; the next pull downloads the file again.
  report(code == kQVDataMismatch || code == kQVCacheFileMiss ? kQVTaskCancelled : code);
}

std::optional<std::vector<std::string>> DownAddFileTask::sideBySideKeys() const {
  if (fileInfo_.fileSize > kChunkSize) return std::nullopt;
  return std::vector<std::string>{
      "path:" + records::lowercased(fileInfo_.fileAbsPath),
      "content:" + fileInfo_.fileMD5 + ":" + std::to_string(fileInfo_.fileSize)};
}

void DownAddFileTask::onSucceed() { ctx_.recentFiles.saveRecentlyFile(fileInfo_.fileAbsPath); }

void DownAddFileTask::onCancel() { ctx_.db.restoreFileStatus(fileInfo_, kDownAddFileTask); }

std::optional<int64_t> DownAddFileTask::onPutAside() {
  int32_t state = kStatePending;
  if (ctx_.db.getFileState(fileInfo_.fileID, fileInfo_.fileAbsPath, state) == kQVSuccess &&
      state == kStateCheckOut) {
    return fileInfo_.fileID;
  }
  onCancel();
  return std::nullopt;
}

void DownAddFileTask::onCancelTodo() { ctx_.db.restoreFileStatus(fileInfo_, kDownAddFileTask); }

std::string DownAddFileTask::getTodoTaskDescription() const {
  if (linkWait_) {
    if (linkWait_->targetGone) return stringWithFormat(kLinkTargetMissing, linkWait_->link);
    return stringWithFormat(kLinkDownloadWaits, fileFullName_, linkWait_->link);
  }
  if (todoReason() == kQVLackOfDiskSpace) return stringWithFormat(kLackOfDiskSpace, fileFullName_);
  if (todoReason() == kQVFileAccessErr && checksumFailures_ < kMaxChecksumFailures) {
    return stringWithFormat(kFileAccessErr, fileFullName_);
  }
  return stringWithFormat(kDownloadRetryLater, fileFullName_);
}

}  // namespace vx
