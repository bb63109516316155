// Resume of transfers a quit, crash or stop cut off, and of those a failing
// service cut off while the engine ran (kept in the store the same way).
//
// Two passes: every service look-up is made first, and only when all of
// them answered are rows undone in the store and tasks built. A look-up
// that fails (the network is down) therefore leaves every row as it was,
// resumable at the next start.
//
// A download that cannot continue (the service's file changed or went
// meanwhile) may already stand in place: the store learns of a placed file
// with a later commit, and a crash can come between. Such a file is the
// engine's own copy of the version being downloaded, so the row becomes
// that version, synchronised, instead of being undone: the next pull then
// replaces the file by the newer version (or follows the deletion) like any
// untouched file. Undone, the row would make the engine's own copy look
// like a local edit, kept as a conflict copy and uploaded as a new file.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>

#include "foundation/base/FileBirthTime.h"
#include "foundation/base/Log.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/base/SyncScope.h"
#include "foundation/store/DBAccessor.h"
#include "sdk/MovariAPIClient.h"
#include "sync/engine/ItemBackoff.h"
#include "sync/engine/LocalDiffListener.h"
#include "sync/engine/SyncManager.h"
#include "sync/engine/SyncManagerTexts.h"
#include "sync/tasks/DownAddFileTask.h"
#include "sync/tasks/DownDelDirTask.h"
#include "sync/tasks/DownDelFileTask.h"
#include "sync/tasks/DownModifyFileTask.h"
#include "sync/tasks/DownloadSupport.h"
#include "sync/tasks/PlacedDownload.h"
#include "sync/tasks/SyncSourceDataManager.h"
#include "sync/tasks/UpAddFileTask.h"
#include "sync/tasks/UpModifyFileTask.h"

namespace vx {

namespace {

// What the resume does with one row.
struct ResumeStep {
  enum Kind { Continue, Restore, Placed } kind = Restore;
  int32_t restoreType = 0;
  TaskPtr task;
  int32_t direction = 0;
  QVFileInfo placed;  // Placed: the row as the file in place describes it
};

// Fills `step` as Placed when the file at the row's path is the download of
// `version` that the row was in the middle of (its chunk rows, and for a new
// file the row's MD5, describe it): the row then records that version,
// synchronised, with the file's size, MD5 and times.
void recognisePlaced(DBAccessor& db, const localfs::HeldRoot& root, const QVFileInfo& row,
                     int64_t version, ResumeStep& step) {
  std::vector<ChunkStatus> chunks;
  if (db.getFileProgress(row.fileID, version, chunks) != kQVSuccess) return;
  const auto md5 = placedDownloadMD5(root, row.fileAbsPath, chunks);
  if (!md5) return;
  if (row.fileSyncState == 2 && !row.fileMD5.empty() && *md5 != row.fileMD5) return;
  QVFileInfo placed = row;
  if (!placedFileTimes(root, row.fileAbsPath, placed.fileCreateTime, placed.fileModifyTime)) return;
  placed.fileVersion = version;
  placed.fileMD5 = *md5;
  int64_t size = 0;
  for (const auto& c : chunks) size += c.length;
  placed.fileSize = size;
  placed.fileSyncState = 0;
  step.kind = ResumeStep::Placed;
  step.placed = std::move(placed);
}

}  // namespace

int32_t SyncManager::continueTransfersInStore(TaskList& normal, int32_t& direction,
                                              const std::set<int64_t>* only) {
  std::vector<QVFileInfo> rows;
  std::vector<int64_t> uids;
  ctx_.db.getFileInProgress(rows, uids);
  if (only) {
    // Rows of other transfers (a parked upload waiting for room) stay.
    size_t kept = 0;
    for (size_t i = 0; i < rows.size() && i < uids.size(); ++i) {
      if (only->count(rows[i].fileID) == 0) continue;
      if (kept != i) {
        rows[kept] = std::move(rows[i]);
        uids[kept] = uids[i];
      }
      ++kept;
    }
    rows.resize(std::min(kept, rows.size()));
    uids.resize(std::min(kept, uids.size()));
  }
  const std::vector<std::string> excluded = readExcludeDirs();
  const localfs::HeldRoot root = syncRootOf(ctx_);

  std::vector<ResumeStep> steps;
  steps.reserve(rows.size());
  for (size_t i = 0; i < rows.size() && i < uids.size(); ++i) {
    const QVFileInfo& row = rows[i];
    const int64_t uid = uids[i];
    const bool isExcluded = isPathExcluded(row.fileAbsPath, excluded);
    ResumeStep step;
    switch (row.fileSyncState) {
      case 1:
        step.restoreType = kUpAddFileTask;
        if (!isExcluded) {
          step = {ResumeStep::Continue, 0, std::make_shared<UpAddFileTask>(ctx_, uid, row), 0, {}};
        }
        break;
      case 2: {
        step.restoreType = kDownAddFileTask;
        QVFileInfo svr;
        int32_t r = ctx_.client.getFileInfoByIDSync(uid, row.fileID, svr);
        if (r != kQVSuccess) return r;
        if (svr.fileVersion == row.fileVersion && svr.fileSyncState == 1 && !isExcluded) {
          step = {
              ResumeStep::Continue, 0, std::make_shared<DownAddFileTask>(ctx_, uid, row), 1, {}};
        } else if (!isExcluded) {
          recognisePlaced(ctx_.db, root, row, row.fileVersion, step);
        }
        break;
      }
      case 3: {
        step.restoreType = kDownModifyFileTask;
        int64_t rv = 0;
        const bool hasResumeVersion =
            ctx_.db.getResumeVersion(row.fileID, row.fileVersion, rv) == kQVSuccess;
        QVFileInfo svr;
        int32_t r = ctx_.client.getFileInfoByIDSync(uid, row.fileID, svr);
        if (r != kQVSuccess) return r;
        if (svr.fileVersion == rv && svr.fileSyncState == 1 && !isExcluded) {
          // The look-up tells the content only (version, size, MD5). The
          // new version is placed where the row says the file stands here
          // and the row keeps that place (folder, name): a move or rename
          // made on the service meanwhile is then seen by the next pull
          // and followed, instead of the row taking a folder it is not in.
          QVFileInfo next = row;
          next.fileVersion = svr.fileVersion;
          next.fileSize = svr.fileSize;
          next.fileMD5 = svr.fileMD5;
          next.fileSyncState = 3;
          step = {ResumeStep::Continue,
                  0,
                  std::make_shared<DownModifyFileTask>(ctx_, uid, row, next),
                  1,
                  {}};
        } else if (!isExcluded && hasResumeVersion) {
          recognisePlaced(ctx_.db, root, row, rv, step);
        }
        break;
      }
      case 4: {
        step.restoreType = kUpModifyFileTask;
        int64_t rv = 0;
        struct statx st {};
        if (!isExcluded && ctx_.db.getResumeVersion(row.fileID, row.fileVersion, rv) == 0 &&
            ::statx(AT_FDCWD, row.fileAbsPath.c_str(), AT_STATX_SYNC_AS_STAT,
                    STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &st) == 0 &&
            !S_ISDIR(st.stx_mode)) {
          QVFileInfo copy = row;
          copy.fileVersion = rv;
          copy.fileSize = static_cast<int64_t>(st.stx_size);
          copy.fileModifyTime = millisFromFileTime(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
          // The birth time, as the local scan records it (0 where the file
          // system keeps none): a later rename is then known as one. The
          // change time moves with every chmod or rename and would not be.
          copy.fileCreateTime = birthTimeMillis(st);
          // The row's digest is the synchronised version's, never the one
          // being uploaded: the resume check reads it back from the file,
          // whose every chunk must match its row.
          copy.fileMD5.clear();
          step = {ResumeStep::Continue,
                  0,
                  std::make_shared<UpModifyFileTask>(ctx_, uid, row, copy),
                  0,
                  {}};
        }
        break;
      }
      default:
        // The store hands out states 1 to 4 only; anything else is left be.
        continue;
    }
    steps.push_back(std::move(step));
  }

  size_t index = 0;
  for (size_t i = 0; i < rows.size() && index < steps.size(); ++i) {
    if (rows[i].fileSyncState < 1 || rows[i].fileSyncState > 4) continue;
    ResumeStep& step = steps[index++];
    if (step.kind == ResumeStep::Continue) {
      normal.push_back(step.task);
      direction = step.direction;
    } else if (step.kind == ResumeStep::Placed) {
      VXLogInfo("kept %@, put in place before the restart, as version %lld",
                step.placed.fileAbsPath, static_cast<long long>(step.placed.fileVersion));
      (void)ctx_.db.restoreChunkIfExist(step.placed.fileID, step.placed.fileVersion);
      ctx_.db.updateModifyFile(step.placed);
    } else {
      ctx_.db.restoreFileStatus(rows[i], step.restoreType);
    }
  }
  return kQVSuccess;
}

int32_t SyncManager::resumeBrokenTransfer() {
  TaskList normal;
  int32_t direction = 0;
  if (int32_t r = continueTransfersInStore(normal, direction); r != kQVSuccess) return r;

  std::vector<QVDirInfo> todoFolders;
  std::vector<int64_t> folderUids;
  std::vector<QVFileInfo> todoFiles;
  std::vector<int64_t> fileUids;
  ctx_.db.getTodoFoldersAndFiles(todoFolders, folderUids, todoFiles, fileUids);
  TaskList todo;
  for (size_t i = 0; i < todoFolders.size() && i < folderUids.size(); ++i) {
    todo.push_back(std::make_shared<DownDelDirTask>(ctx_, folderUids[i], todoFolders[i]));
  }
  for (size_t i = 0; i < todoFiles.size() && i < fileUids.size(); ++i) {
    todo.push_back(std::make_shared<DownDelFileTask>(ctx_, fileUids[i], todoFiles[i]));
  }
  if (normal.empty() && todo.empty()) return kQVNothingToDo;

  VXLogInfo(kAddResumeTasks, static_cast<long>(normal.size()), static_cast<long>(todo.size()));
  (void)processor_->addResumeTasks(normal, direction, todo);
  return kQVTasksQueued;
}

int32_t SyncManager::resumeKeptTransfers() {
  if (!processor_->isSafeToAppendTasks() || keptTransfers_.empty()) return kQVNothingToDo;
  TaskList normal;
  int32_t direction = 0;
  // While a kind waits, its kept transfers stay as they are: going on with
  // them now would only set them aside again, after looking each download
  // up. They go on once the kind's wait is over, looked up once per wait.
  const auto now = ctx_.clock.now();
  std::set<int64_t> only;
  std::optional<std::chrono::steady_clock::time_point> firstEnd;
  for (const auto& [fileID, look] : keptTransfers_) {
    const auto ends = processor_->kindWaitEnds(look.upload);
    if (now < ends) {
      if (!firstEnd || ends < *firstEnd) firstEnd = ends;
    } else {
      only.insert(fileID);
    }
  }
  if (firstEnd) keptTransfersRetryAt_ = *firstEnd;
  if (only.empty()) return kQVNothingToDo;
  if (int32_t r = continueTransfersInStore(normal, direction, &only); r != kQVSuccess) {
    return r;
  }
  for (int64_t fileID : only) keptTransfers_.erase(fileID);
  if (normal.empty()) return kQVNothingToDo;
  VXLogInfo("going on with %ld transfer(s) the service cut off", static_cast<long>(normal.size()));
  return processor_->addKeptTransfers(normal, direction);
}

bool SyncManager::resumeKeptTransfersIfDue() {
  auto fresh = processor_->takeKeptTransfers();
  if (!fresh.empty()) {
    // At the latest a minute on, whatever the waits of their items.
    if (keptTransfers_.empty()) keptTransfersRetryAt_ = ctx_.clock.now() + kMaxItemBackoff;
    for (auto& [fileID, look] : fresh) keptTransfers_[fileID] = look;
  }
  dropChangedKeptTransfers();
  if (keptTransfers_.empty()) {
    keptTransfersDue_ = false;
    return false;
  }
  if (!keptTransfersDue_ && ctx_.clock.now() < keptTransfersRetryAt_) return false;
  if (!rootIntact(ctx_.sources.rootPath())) {
    // Nothing goes on into a folder that is not the sync folder any more:
    // the rows wait, and this check's local scan reports the folder missing.
    checkLocalDiffTime_.store(0);
    return false;
  }
  keptTransfersDue_ = false;
  // Whatever comes of it, the next pass looks at everything: an item the
  // resume undid (changed or gone on the service) is found afresh there.
  revertDiffCheckTime();
  const int32_t r = resumeKeptTransfers();
  if (r == kQVTasksQueued || r == kQVNothingToDo) {
    keptTransfersWait_ = std::chrono::milliseconds(1000);
    return r == kQVTasksQueued;
  }
  // The look-up failed: the rows stay as they are for a later try.
  VXLogInfo("could not look up the transfers the service cut off (%d); trying again in %lld s", r,
            static_cast<long long>(keptTransfersWait_.count() / 1000));
  keptTransfersRetryAt_ = ctx_.clock.now() + keptTransfersWait_;
  keptTransfersWait_ = std::min(keptTransfersWait_ * 2, kMaxItemBackoff);
  return false;
}

namespace {

// Does the local file at `path` still look as the upload `look` read it?
bool uploadUnchanged(const std::string& path, const TaskProcessor::KeptTransfer& look) {
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_SIZE | STATX_MTIME,
              &st) != 0 ||
      S_ISDIR(st.stx_mode)) {
    return false;
  }
  return static_cast<int64_t>(st.stx_size) == look.size &&
         millisFromFileTime(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec) == look.modifyTime;
}

// The store's task type that undoes a row in transfer state `state`.
int32_t undoTypeOf(int32_t state) {
  switch (state) {
    case 1:
      return kUpAddFileTask;
    case 2:
      return kDownAddFileTask;
    case 3:
      return kDownModifyFileTask;
    default:
      return kUpModifyFileTask;
  }
}

}  // namespace

void SyncManager::dropChangedKeptTransfers() {
  const bool uploads = std::any_of(keptTransfers_.begin(), keptTransfers_.end(),
                                   [](const auto& entry) { return entry.second.upload; });
  // Only the watcher's word makes it look: nothing is read while nothing
  // changed. A kept download is undone by the pull whose listing shows
  // another version of it (dropOutdatedKeptDownloads()), not looked up
  // here at every notice of its space.
  if (uploads && localListener_.isModified(keptLocalStamp_)) {
    std::vector<QVFileInfo> rows;
    std::vector<int64_t> uids;
    ctx_.db.getFileInProgress(rows, uids);
    for (const QVFileInfo& row : rows) {
      auto kept = keptTransfers_.find(row.fileID);
      if (kept == keptTransfers_.end() || !kept->second.upload) continue;
      const TaskProcessor::KeptTransfer look = kept->second;
      if (uploadUnchanged(row.fileAbsPath, look)) continue;
      VXLogInfo("%@ changed while its transfer waited for the service; it starts afresh",
                row.fileAbsPath);
      // The version announced for the old content is dropped on the service
      // once the row no longer names it: nothing else ever would.
      StaleAnnouncement stale{look.targetUserID, row.fileID, row.fileVersion};
      int64_t announced = 0;
      const bool known =
          row.fileSyncState == 1 ||
          (ctx_.db.getResumeVersion(row.fileID, row.fileVersion, announced) == kQVSuccess &&
           announced > 0 && announced != row.fileVersion);
      if (row.fileSyncState != 1) stale.version = announced;
      ctx_.db.restoreFileStatus(row, undoTypeOf(row.fileSyncState));
      keptTransfers_.erase(kept);
      if (known && stale.fileID > 0) staleAnnouncements_.push_back(stale);
      // The scan that follows sees the change; the task it makes is tried
      // at once, or with its kind's next try while the kind waits.
      checkLocalDiffTime_.store(0);
    }
  }
  // New drops keep the wait of those the service could not take yet: an
  // edit is no reason to ask a failing service sooner.
  dropStaleAnnouncements();
}

void SyncManager::dropStaleAnnouncements() {
  if (staleAnnouncements_.empty() || ctx_.clock.now() < staleRetryAt_) return;
  std::vector<StaleAnnouncement> left;
  for (const StaleAnnouncement& stale : staleAnnouncements_) {
    // After one drop the service could not take, the rest wait for the
    // next try without asking.
    const QVResult r = left.empty() ? ctx_.client.discardUnfinishedFileSync(
                                          stale.targetUserID, stale.fileID, stale.version)
                                    : kQVNetworkFailure;
    // Any answer of the service settles it (a version it no longer holds is
    // refused); a network failure or a service in trouble is asked again
    // later, one request per try while it lasts.
    if (r == kQVNetworkFailure || r == kQVServerUnavailable || r == kQVServerUnknownError ||
        r == kQVServerSystemError) {
      left.push_back(stale);
    } else if (r != kQVSuccess) {
      VXLogInfo("the service kept no announced version %lld of file %lld to drop (%d)",
                static_cast<long long>(stale.version), static_cast<long long>(stale.fileID), r);
    }
  }
  staleAnnouncements_ = std::move(left);
  if (staleAnnouncements_.empty()) {
    staleWait_ = std::chrono::milliseconds(1000);
    return;
  }
  staleRetryAt_ = ctx_.clock.now() + staleWait_;
  staleWait_ = std::min(staleWait_ * 2, kMaxItemBackoff);
}

void SyncManager::dropOutdatedKeptDownloads(int64_t spaceID,
                                            const std::vector<QVFileInfo>& svrFiles) {
  // Kept download -> the version the listing shows. A file the listing
  // leaves out is left to the resume's look-up: a listing may skip an
  // entry it cannot place.
  std::map<int64_t, int64_t> versions;
  for (const QVFileInfo& f : svrFiles) {
    auto kept = keptTransfers_.find(f.fileID);
    if (kept != keptTransfers_.end() && !kept->second.upload &&
        kept->second.targetUserID == spaceID) {
      versions[f.fileID] = f.fileVersion;
    }
  }
  if (versions.empty()) return;
  std::vector<QVFileInfo> rows;
  std::vector<int64_t> uids;
  ctx_.db.getFileInProgress(rows, uids);
  for (const QVFileInfo& row : rows) {
    auto listed = versions.find(row.fileID);
    auto kept = keptTransfers_.find(row.fileID);
    if (listed == versions.end() || kept == keptTransfers_.end()) continue;
    if (listed->second == kept->second.version) continue;
    VXLogInfo("%@ changed on the service while its transfer waited for it; it starts afresh",
              row.fileAbsPath);
    // Undone before this pull reads the store: the pull makes its task.
    ctx_.db.restoreFileStatus(row, undoTypeOf(row.fileSyncState));
    keptTransfers_.erase(kept);
  }
}

}  // namespace vx
