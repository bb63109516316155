#include "sync/tasks/DownModifyFileTask.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "foundation/base/FileDigest.h"
#include "foundation/base/Log.h"
#include "foundation/base/PathUtils.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/base/QVLogger.h"
#include "foundation/base/StringFormat.h"
#include "foundation/base/SyncScope.h"
#include "foundation/store/DBAccessor.h"
#include "sdk/MovariAPIClient.h"
#include "sync/tasks/DeltaTransfer.h"
#include "sync/tasks/DownTaskTexts.h"
#include "sync/tasks/DownloadSupport.h"
#include "sync/tasks/FollowedFolders.h"
#include "sync/tasks/KeptOpenFiles.h"
#include "sync/tasks/LinkTexts.h"
#include "sync/tasks/LocalFs.h"
#include "sync/tasks/RecordFileHelper.h"
#include "sync/tasks/TaskTexts.h"
#include "sync/tasks/TransferAssistant.h"

namespace vx {

namespace {
constexpr int32_t kStatePendingModify = -3;
constexpr int32_t kStateModifyCheckOut = 3;

std::mutex& placingHookMutex() {
  static std::mutex m;
  return m;
}
std::function<void(DownModifyFileTask::PlacingStep, const std::string&)>& placingHookSlot() {
  static std::function<void(DownModifyFileTask::PlacingStep, const std::string&)> hook;
  return hook;
}

// Removes the folder when it holds nothing (a dated cache folder made for a
// file that went on); anything in it keeps it.
void removeIfEmpty(const localfs::HeldRoot& root, const std::string& dir) {
  std::vector<localfs::TreeEntry> entries;
  localfs::ItemState self;
  if (localfs::listTree(root, dir, entries, &self) == 0 && entries.empty()) {
    (void)localfs::removeListedTree(root, dir, self, entries);
  }
}
}  // namespace

DownModifyFileTask::DownModifyFileTask(SyncContext& ctx, int64_t userID, QVFileInfo oldFileInfo,
                                       QVFileInfo newFileInfo)
    : BaseTask(ctx, kDownModifyFileTask, userID),
      oldFileInfo_(std::move(oldFileInfo)),
      newFileInfo_(std::move(newFileInfo)) {
  fileFullName_ = oldFileInfo_.fileExt.empty() ? oldFileInfo_.fileName
                                               : oldFileInfo_.fileName + "." + oldFileInfo_.fileExt;
}

std::optional<SQLDict> DownModifyFileTask::preprocessTask() {
  return ctx_.db.dictionaryOfUpdateFileState(oldFileInfo_.fileID, oldFileInfo_.fileAbsPath,
                                             kStatePendingModify);
}

void DownModifyFileTask::onStart() {
  ctx_.logger.setTooltip(kTooltipProgress, kFileIndexingTooltip, fileFullName_);
  VXLogInfo(kFileDownModifyIndexingLog, newFileInfo_.fileAbsPath,
            static_cast<long long>(newFileInfo_.fileID),
            static_cast<long long>(newFileInfo_.fileVersion));
}

void DownModifyFileTask::report(int32_t code) {
  if (callback_) callback_(code);
}

void DownModifyFileTask::processTask(TaskCompletion done) {
  callback_ = std::move(done);
  startDownload();
}

void DownModifyFileTask::startDownload() {
  if (settleThroughLink()) return;
  // A local file where the service holds this file's folder would refuse
  // the placing after the whole transfer: it meets its conflict first.
  if (clearFoldersAbove(ctx_, targetUserID(), newFileInfo_.fileAbsPath) != kQVSuccess) {
    report(kQVFileAccessErr);
    return;
  }
  cacheFileAbsPath_ = newFileInfo_.getCachePath(cacheDirOf(ctx_));
  int32_t state = 0;
  (void)ctx_.db.getFileState(oldFileInfo_.fileID, oldFileInfo_.fileAbsPath, state);
  prepareChunkDownload(ctx_, transfer(), targetUserID(), newFileInfo_, cacheFileAbsPath_,
                       fileFullName_, state == kStateModifyCheckOut,
                       [this](int32_t code, int32_t transferType) {
                         if (code != kQVSuccess) {
                           report(code);
                           return;
                         }
                         startDownloading(transferType);
                       });
}

bool DownModifyFileTask::settleThroughLink() {
  const localfs::HeldRoot root = syncRootOf(ctx_);
  // The file behind a link is taken as the new version only where it
  // stays at its name; one the service also moved waits for the link.
  const bool samePath = newFileInfo_.fileAbsPath == oldFileInfo_.fileAbsPath;
  localfs::ItemStat behind;
  ThroughLink found =
      settleDownloadThroughLink(root, oldFileInfo_.fileAbsPath, newFileInfo_.fileSize,
                                samePath ? newFileInfo_.fileMD5 : std::string(), linkWait_, behind);
  if (found == ThroughLink::kNoLink && !samePath) {
    found = settleDownloadThroughLink(root, newFileInfo_.fileAbsPath, newFileInfo_.fileSize,
                                      std::string(), linkWait_, behind);
  }
  switch (found) {
    case ThroughLink::kNoLink:
      return false;
    case ThroughLink::kIdentical:
      newFileInfo_.fileCreateTime = behind.createTimeMs;
      newFileInfo_.fileModifyTime = behind.modifyTimeMs;
      newFileInfo_.fileSyncState = 0;
      ctx_.db.updateModifyFile(newFileInfo_);
      report(kQVSuccess);
      return true;
    case ThroughLink::kWaits:
      report(kQVFileAccessErr);
      return true;
  }
  return false;
}

void DownModifyFileTask::startDownloading(int32_t transferType) {
  TransferAssistant& assistant = transfer();
  if (transferType == kTransferNewDownload) {
    ctx_.db.initFileStateAndChunkInfo(targetUserID(), newFileInfo_, kStateModifyCheckOut,
                                      assistant.progress(), false);
  }
  downloadIntoCache(assistant, targetUserID(), newFileInfo_, cacheFileAbsPath_, transferType,
                    [this](int32_t code, std::string md5) {
                      if (code != kQVSuccess) {
                        report(code);
                        return;
                      }
                      copyOutAfterDownloadFinished(md5);
                    });
}

void DownModifyFileTask::markPlaced() {
  int64_t created = 0, modified = 0;
  const std::string& at = placeAt_.empty() ? newFileInfo_.fileAbsPath : placeAt_;
  if (placedFileTimes(syncRootOf(ctx_), at, created, modified)) {
    newFileInfo_.fileCreateTime = created;
    newFileInfo_.fileModifyTime = modified;
  }
  newFileInfo_.fileSyncState = 0;
  ctx_.db.updateModifyFile(newFileInfo_);
}

void DownModifyFileTask::copyOutAfterDownloadFinished(const std::string& knownMD5) {
  const int32_t code = protectedMove(knownMD5);
  if (code == kQVSuccess) {
    markPlaced();
  } else if (code == kQVDataMismatch) {
    ++checksumFailures_;
    VXLogError("downloaded %@ does not have the service's MD5 (try %d)", newFileInfo_.fileAbsPath,
               checksumFailures_);
    (void)localfs::removeFile(syncRootOf(ctx_), cacheFileAbsPath_);
    // Back to the synchronised version with no chunk rows of the new one,
    // then fetch again from the start.
    ctx_.db.revertFileChunkStatus(oldFileInfo_.fileID, oldFileInfo_.fileVersion,
                                  oldFileInfo_.fileAbsPath, kStatePendingModify, true);
    if (checksumFailures_ < kMaxChecksumFailures) {
      startDownload();
      return;
    }
    report(kQVFileAccessErr);
    return;
  }
  report(code);
}

int32_t DownModifyFileTask::protectedMove(const std::string& knownMD5) {
  const localfs::HeldRoot root = syncRootOf(ctx_);
  placed_.reset();
  if (int32_t v = verifyCacheContent(root, cacheFileAbsPath_, newFileInfo_.fileSize,
                                     newFileInfo_.fileMD5, knownMD5);
      v != kQVSuccess) {
    return v;
  }
  // A file that took the folder's name while the chunks came in.
  if (clearFoldersAbove(ctx_, targetUserID(), newFileInfo_.fileAbsPath) != kQVSuccess) {
    return kQVFileAccessErr;
  }
  std::string oldPath = oldFileInfo_.fileAbsPath;
  placeAt_ = newFileInfo_.fileAbsPath;
  localfs::ItemStat st;
  if (localfs::statItem(root, oldPath, st) != 0) return kQVFileAccessErr;
  if (!st.exists) {
    // The folder it lies in was renamed or moved here meanwhile: the file
    // is looked for, and its new version placed, where that folder stands
    // now (the row keeps its path; the folder's relocation carries it
    // along), instead of making the old folder again for it.
    if (std::string followed = followMovedFolders(ctx_, targetUserID(), oldPath);
        followed != oldPath) {
      placeAt_ = newFileInfo_.fileAbsPath == oldPath
                     ? followed
                     : followMovedFolders(ctx_, targetUserID(), newFileInfo_.fileAbsPath);
      oldPath = std::move(followed);
      if (localfs::statItem(root, oldPath, st) != 0) return kQVFileAccessErr;
    }
  }
  const std::string parent = getDirPath(placeAt_);
  if (st.exists && !st.isDir) {
    bool unchanged = st.isRegular && st.modifyTimeMs == oldFileInfo_.fileModifyTime &&
                     st.size == oldFileInfo_.fileSize;
    localfs::HeldItem held;
    localfs::ItemState seen;
    if (unchanged) {
      // Decide on the very inode that is then set aside and looked at
      // again: a save between the look above and the hold shows here.
      if (held.hold(root, oldPath) != 0 || held.look(seen) != 0) return kQVFileAccessErr;
      unchanged = isSynchronisedVersion(seen);
    }
    if (unchanged) return replaceUnchanged(root, held, seen, oldPath, parent);
    if (st.isRegular && st.size == newFileInfo_.fileSize) {
      const auto md5 = fileMD5(oldPath);
      if (md5 && *md5 == newFileInfo_.fileMD5) return kQVSuccess;
    }
    std::string movedTo;
    if (moveAside(root, oldPath,
                  fileConflictName(parent, oldFileInfo_.fileName, oldFileInfo_.fileExt,
                                   conflictTimeText(ctx_)),
                  movedTo) != 0) {
      return kQVFileAccessErr;
    }
    VXLogInfo("kept the local %@ as %@", oldPath, movedTo);
  } else if (st.exists) {
    std::string movedTo;
    if (moveAside(root, oldPath, folderConflictName(oldPath, conflictTimeText(ctx_)), movedTo) !=
        0) {
      return kQVFileAccessErr;
    }
    VXLogInfo("kept the local folder %@ as %@/", oldPath, movedTo);
  }
  return placeNewVersion(root, parent) ? kQVSuccess : kQVFileAccessErr;
}

bool DownModifyFileTask::placeNewVersion(const localfs::HeldRoot& root, const std::string& parent) {
  (void)localfs::makeDirs(root, parent);
  // A rename keeps the cache file's identity (a copy does not).
  const std::optional<DiskIdentity> cacheIdentity = cacheFileIdentity(root, cacheFileAbsPath_);
  placed_.reset();
  if (localfs::renameNoReplace(root, cacheFileAbsPath_, placeAt_) == 0) {
    placed_ = cacheIdentity;
    return true;
  }
  return localfs::copyFileNoReplace(root, cacheFileAbsPath_, placeAt_) == 0;
}

bool DownModifyFileTask::isSynchronisedVersion(const localfs::ItemState& id) const {
  return id.type == S_IFREG && id.size == oldFileInfo_.fileSize &&
         millisFromFileTime(id.modifyTimeNs / 1000000000, id.modifyTimeNs % 1000000000) ==
             oldFileInfo_.fileModifyTime;
}

bool DownModifyFileTask::writtenSince(const localfs::HeldItem& held,
                                      const localfs::ItemState& before,
                                      localfs::ItemState& after) const {
  if (held.look(after) != 0) return true;
  if (after.size != before.size || after.modifyTimeNs != before.modifyTimeNs) return true;
  if (after.changeTimeNs == before.changeTimeNs) return false;
  // The change time alone moved. A write moves it, but on some file
  // systems so does no write at all (a FUSE disk such as NTFS through
  // ntfs-3g or bindfs sets it on its own, after a rename or a read): the
  // content tells whether the file still holds the synchronised version.
  return !holdsSynchronisedVersion(held, after);
}

bool DownModifyFileTask::holdsSynchronisedVersion(const localfs::HeldItem& held,
                                                  localfs::ItemState& look) const {
  std::string md5;
  if (held.look(look) != 0 || !isSynchronisedVersion(look) || oldFileInfo_.fileMD5.empty() ||
      held.contentMD5(md5) != 0 || md5 != oldFileInfo_.fileMD5) {
    return false;
  }
  // A write while it was read moves its size or modification time; the
  // read itself may move the change time once more.
  localfs::ItemState read;
  if (held.look(read) != 0 || read.size != look.size || read.modifyTimeNs != look.modifyTimeNs) {
    return false;
  }
  look = read;
  return true;
}

int32_t DownModifyFileTask::replaceUnchanged(const localfs::HeldRoot& root, localfs::HeldItem& held,
                                             const localfs::ItemState& seen,
                                             const std::string& oldPath,
                                             const std::string& parent) {
  const ConflictName conflictName =
      fileConflictName(parent, oldFileInfo_.fileName, oldFileInfo_.fileExt, conflictTimeText(ctx_));
  // The synchronised file is never unlinked while it may still be written
  // (an editor holding it open saves into this inode): it moves aside, by
  // rename only, into a dated folder of the cache folder. Where that folder
  // lies on another file system, it moves straight to its conflict name.
  const std::string keptRel =
      keptFileRelativePath(ctx_, oldFileInfo_.fileName, oldFileInfo_.fileExt, oldFileInfo_.fileMD5);
  const std::string dateDir = cacheDirOf(ctx_) + keptRel.substr(0, keptRel.find('/') + 1);
  ConflictName inCache;
  inCache.prefix = cacheDirOf(ctx_) + keptRel;
  if (!oldFileInfo_.fileExt.empty()) {
    inCache.suffix = "." + oldFileInfo_.fileExt;
    inCache.prefix.resize(inCache.prefix.size() - inCache.suffix.size());
  }
  std::string aside;
  bool asideIsConflictCopy = false;
  (void)localfs::makeDirs(root, dateDir);
  if (moveAside(root, oldPath, inCache, aside, true) != 0) {
    removeIfEmpty(root, dateDir);
    if (moveAside(root, oldPath, conflictName, aside, true) != 0) return kQVFileAccessErr;
    asideIsConflictCopy = true;
  }
  // The rename moved the change time: later looks compare with this one.
  localfs::ItemState moved;
  bool changed =
      held.look(moved) != 0 || moved.size != seen.size || moved.modifyTimeNs != seen.modifyTimeNs;
  if (changed) {
    // A file system that cannot rename without replacing moved it by a new
    // link and an unlink, and one that numbers names rather than files (a
    // FUSE file system such as bindfs) then no longer shows the file through
    // the hold: the file at its new name is held instead, when it is still
    // the synchronised version by its size, times and content.
    localfs::HeldItem atAside;
    if (atAside.hold(root, aside) == 0 && holdsSynchronisedVersion(atAside, moved)) {
      held = std::move(atAside);
      changed = false;
    }
  }

  if (auto hook = placingHook()) hook(PlacingStep::kOldFileSetAside, oldPath);
  const bool placed = placeNewVersion(root, parent);
  if (auto hook = placingHook(); hook && placed) {
    hook(PlacingStep::kNewVersionPlaced, placeAt_);
  }

  // Once more, after the new version took the name: a save that went into
  // the old inode after the check above is the user's, and stays.
  localfs::ItemState now;
  changed = changed || writtenSince(held, moved, now);
  if (!placed && localfs::renameSameItem(root, aside, oldPath) == 0) {
    // Nothing took the name: the file is back as it was, for the retry.
    if (!asideIsConflictCopy) removeIfEmpty(root, dateDir);
    return kQVFileAccessErr;
  }
  if (!changed && !placed) {
    // Something else holds the name, or the way to it is blocked: the file
    // set aside may be the only copy of its version here, so it stays
    // where it is, and the retry decides about what holds the name.
    VXLogError("could not place the new version of %@ nor put the local file back: it stays at %@",
               oldPath, aside);
    return kQVFileAccessErr;
  }
  if (!changed) {
    // A program that opened the old file before may still write through
    // its descriptor: then the file is not removed but stays where it was
    // set aside (in the dated cache folder, kept like a file the other
    // device deleted), so that whatever it writes later is found there.
    int e = localfs::removeFileUnlessOpenForWriting(root, aside, now);
    if (localfs::ItemState again; e == ESTALE && !writtenSince(held, now, again)) {
      // Only its change time moved again on its own since the look above
      // (see writtenSince): once more, against the newer look.
      now = again;
      e = localfs::removeFileUnlessOpenForWriting(root, aside, now);
    }
    if (e == ESTALE) {
      changed = true;  // written between the look above and the removal
    } else {
      if (e == ETXTBSY) {
        VXLogInfo("kept the replaced version of %@ at %@: a program still has it open for writing",
                  oldPath, aside);
        if (ctx_.keptOpenFiles && !asideIsConflictCopy) {
          // Looked at again once the program lets go, maybe after a reboot
          // that numbered the disk anew: a late write is the user's too.
          localfs::ItemState listed = now;
          (void)held.keptIdentity(listed);
          ctx_.keptOpenFiles->add(ctx_, KeptOpenFile{targetUserID(), aside, listed, oldPath,
                                                     oldFileInfo_.fileName, oldFileInfo_.fileExt});
        }
      } else if (e != 0) {
        VXLogError(
            "kept the replaced version of %@ at %@: could not tell whether a program still "
            "writes into it (errno %d)",
            oldPath, aside, e);
      }
      if (!asideIsConflictCopy) removeIfEmpty(root, dateDir);
      return kQVSuccess;
    }
  }
  // Saved into meanwhile: the save is the user's and goes beside the new
  // version as a conflict copy.
  std::string movedTo = aside;
  if (!asideIsConflictCopy && moveAside(root, aside, conflictName, movedTo, true) != 0) {
    VXLogError(
        "could not bring the local %@, saved while the new version came in, back "
        "beside it: it stays at %@",
        oldPath, aside);
    return placed ? kQVSuccess : kQVFileAccessErr;
  }
  VXLogInfo("kept the local %@, saved while the new version came in, as %@", oldPath, movedTo);
  if (!asideIsConflictCopy) removeIfEmpty(root, dateDir);
  return placed ? kQVSuccess : kQVFileAccessErr;
}

void DownModifyFileTask::setPlacingHook(std::function<void(PlacingStep, const std::string&)> hook) {
  std::lock_guard lock(placingHookMutex());
  placingHookSlot() = std::move(hook);
}

std::function<void(DownModifyFileTask::PlacingStep, const std::string&)>
DownModifyFileTask::placingHook() {
  std::lock_guard lock(placingHookMutex());
  return placingHookSlot();
}

void DownModifyFileTask::processTodoTask(TaskCompletion done) {
  callback_ = std::move(done);
  if (ctx_.db.isAbsPathAlreadySynced(newFileInfo_.fileAbsPath) == kQVAlreadyExist) {
    report(kQVTaskCancelled);
    return;
  }
  if (checksumFailures_ >= kMaxChecksumFailures) {
    // Parked because the received bytes never matched the service's MD5:
    // fetching the same version again would give the same bytes, so the
    // task stays parked (with its warning) until the service's file changes
    // or goes. A failed question keeps it parked too.
    const int32_t same = checkSameContentOnServer(ctx_, targetUserID(), newFileInfo_);
    report(same == kQVTaskCancelled ? kQVTaskCancelled : kQVFileAccessErr);
    return;
  }
  if (checkFileStillOnServer(ctx_, targetUserID(), newFileInfo_) == kQVTaskCancelled) {
    report(kQVTaskCancelled);
    return;
  }
  if (todoReason() == kQVLackOfDiskSpace) {
    const int64_t free = localfs::freeSpaceOf(syncRootOf(ctx_));
    report(free >= 0 && free < newFileInfo_.fileSize ? kQVLackOfDiskSpace : kQVTaskCancelled);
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
    // Waiting for a link: the run starts with a look there (and a read
    // only when what stands there changed); once a real folder stands
    // there, the new version is fetched and placed, as by a first run.
    startDownload();
    return;
  }
  if (cacheFileAbsPath_.empty()) cacheFileAbsPath_ = newFileInfo_.getCachePath(cacheDirOf(ctx_));
  const int32_t code = protectedMove();
  if (code == kQVSuccess) markPlaced();
  report(code == kQVDataMismatch || code == kQVCacheFileMiss ? kQVTaskCancelled : code);
}

void DownModifyFileTask::onSucceed() {
  ctx_.recentFiles.saveRecentlyFile(newFileInfo_.fileAbsPath);
}

void DownModifyFileTask::onCancel() {
  ctx_.db.restoreFileStatus(newFileInfo_, kDownModifyFileTask);
}

std::optional<int64_t> DownModifyFileTask::onPutAside() {
  int32_t state = 0;
  if (ctx_.db.getFileState(oldFileInfo_.fileID, oldFileInfo_.fileAbsPath, state) == kQVSuccess &&
      state == kStateModifyCheckOut) {
    return oldFileInfo_.fileID;
  }
  onCancel();
  return std::nullopt;
}

void DownModifyFileTask::onCancelTodo() {
  ctx_.db.restoreFileStatus(newFileInfo_, kDownModifyFileTask);
}

std::string DownModifyFileTask::getTodoTaskDescription() const {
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
