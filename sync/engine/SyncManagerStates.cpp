// The state machine: what each outcome code does, the stop protocol, pause
// and resume, the root-folder move, selective sync and the bandwidth limit.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "foundation/base/Log.h"
#include "foundation/base/PathSafety.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/base/QVLogger.h"
#include "foundation/base/SyncScope.h"
#include "foundation/records/TextOrder.h"
#include "foundation/records/UserSettingInfo.h"
#include "foundation/store/DBAccessor.h"
#include "foundation/store/LocalFolderNames.h"
#include "sdk/HttpBandwidthLimit.h"
#include "sync/engine/SyncManager.h"
#include "sync/engine/SyncManagerTexts.h"
#include "sync/tasks/DownloadSupport.h"
#include "sync/tasks/GroupTasks.h"
#include "sync/tasks/LocalFs.h"
#include "sync/tasks/SyncHub.h"
#include "sync/tasks/SyncSourceDataManager.h"

namespace vx {

namespace {

// The speeds the settings store are KiB per second.
constexpr int64_t kBandwidthUnit = 1024;

std::string withSlash(std::string path) {
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path;
}

std::string withoutSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Deletes a deselected folder when everything in it, at any depth, is a
// name that is never synchronised. The folder is reached from the root
// without following a link at any level and its contents are listed and
// removed without following links, so a folder reached through a link, or
// a link at the folder's own name, is left as it is: nothing outside the
// root is ever deleted.
void removeFolderIfOnlyIgnorable(const localfs::HeldRoot& root, const std::string& folder) {
  if (!isPathInsideRoot(root.path(), folder)) return;
  const std::string path = withoutSlash(folder);
  localfs::ItemStat st;
  if (localfs::statItem(root, path, st) != 0 || !st.exists || !st.isDir) return;
  std::vector<std::string> names;
  if (localfs::listTreeNames(root, path, names) != 0) return;
  for (const auto& name : names) {
    if (!shouldIgnore(name)) return;
  }
  (void)localfs::removeTree(root, path);
}

}  // namespace

void SyncManager::errorCallback(int32_t code) {
  VXLogError(kErrorCallbackWarning, code);
  // A code raised on the queue before a start-up that ran there belongs to
  // the engine that start-up replaced: handled after it, a stop the old
  // engine ran into (a lost network, say) would stop the fresh one, and
  // nothing would start it again. A code handed in from another thread is
  // queued behind whatever start-up its caller asked for first: it stands.
  const bool raisedOnQueue = queue_->isCurrent();
  const uint64_t startup = startups_.load();
  queue_->async([this, code, startup, raisedOnQueue] {
    if (raisedOnQueue && startup != startups_.load()) {
      VXLogInfo("code %d from before the last start-up dropped", code);
      return;
    }
    handleCode(code);
  });
}

void SyncManager::handleCode(int32_t code) {
  if (shutDown_) return;
  VXLogDebug("continueAfterSyncStopped:%d", code);
  switch (code) {
    case 9000:
    case -103:
    case -75:
    case -74:
    case -71:
    case kQVTooManyCancels:
      restartAfterFailure();
      return;
    case kQVNetworkFailure:
      // The hub probes the service and restarts the engine; until then the
      // checks keep their slow back-off so nothing stalls if it never does.
      networkNotAvailable();
      keepChecking(backoff_);
      return;
    case -81:
    case kQVOutOfQuota:
      keepChecking(backoff_);
      return;
    case kQVLoginRequired:
      ctx_.hub.restartApp(20009);
      return;
    case -72:
      ctx_.hub.checkForUpdates();
      keepChecking(backoff_);
      return;
    case kQVNetworkUnavailable:
    case kQVNetworkRetryExhausted:
    case kQVRootDirMissing:
    case kQVMoveRootDir:
    case kQVApplySelectSync:
    case kQVSyncPaused:
      stopProtocol(code);
      return;
    case kQVTransferStopped:
      continueAfterSyncStopped(errorCode_.load());
      return;
    case -23:
    case kQVTaskCancelled:
      revertDiffCheckTime();
      keepChecking(backoff_);
      return;
    default:
      VXLogDebug("errCode is %d", code);
      keepChecking(backoff_);
      return;
  }
}

void SyncManager::restartAfterFailure() {
  const std::chrono::milliseconds wait = backoff_;
  (void)restartTaskProcessor(wait);
  backoff_ = std::min(wait * 2, kMaxCheckBackoff);
}

// A code that neither stopped nor restarted the engine: when the check
// chain ended with it, the next check comes after the back-off.
void SyncManager::keepChecking(std::chrono::milliseconds delay) {
  if (chainScheduled_ || shutDown_) return;
  scheduleCheck(delay);
  backoff_ = std::min(backoff_ * 2, kMaxCheckBackoff);
}

void SyncManager::stopProtocol(int32_t code) {
  int32_t recorded = errorCode_.load();
  if (recorded == code) {
    stopSyncing();
  } else if (recorded == 0) {
    errorCode_.store(code);
    // The next check hands the code back and completes the stop; start one
    // when no chain is running.
    keepChecking(std::chrono::milliseconds(1000));
  } else if (code == kQVApplySelectSync && recorded == kQVMoveRootDir) {
    // The engine is still on its way to stop for the move: the new
    // selection follows the move instead of starting the engine before it.
    applyAfterStop(kQVApplySelectSync);
  } else if (code == kQVApplySelectSync) {
    continueAfterSyncStopped(kQVApplySelectSync);
  } else {
    VXLogInfo("stop code %d dropped while %d is recorded", code, recorded);
  }
}

void SyncManager::stopSyncing() {
  ctx_.sources.stop();
  processor_->stop();
}

void SyncManager::networkNotAvailable() { ctx_.hub.networkNotAvailable(); }

void SyncManager::continueAfterSyncStopped(int32_t code) {
  switch (code) {
    case kQVNetworkUnavailable:
    case kQVNetworkRetryExhausted:
      networkNotAvailable();
      return;
    case kQVRootDirMissing:
      ctx_.hub.rootDirMiss();
      return;
    case kQVMoveRootDir:
    case kQVApplySelectSync: {
      applyStoppedChange(code);
      // What was asked while this change waited for the stop, in order.
      const std::vector<int32_t> later = std::exchange(changesAfterStop_, {});
      for (int32_t next : later) applyStoppedChange(next);
      startupBody();
      return;
    }
    case kQVSyncPaused:
      if (pausedCallback_) pausedCallback_();
      return;
    default:
      VXLogDebug("errCode is %d", code);
      return;
  }
}

void SyncManager::applyAfterStop(int32_t code) {
  if (std::find(changesAfterStop_.begin(), changesAfterStop_.end(), code) ==
      changesAfterStop_.end()) {
    changesAfterStop_.push_back(code);
  }
}

void SyncManager::applyStoppedChange(int32_t code) {
  if (code == kQVMoveRootDir) {
    startMovingRootDir();
    ctx_.hub.refreshFinderPlugin();
  } else {
    applySelectSync();
  }
}

void SyncManager::pause(std::function<void()> pausedCallback) {
  queue_->async([this, cb = std::move(pausedCallback)]() mutable {
    pausedCallback_ = std::move(cb);
    if (errorCode_.load() == 0) {
      errorCode_.store(kQVSyncPaused);
      keepChecking(std::chrono::milliseconds(1000));
    } else {
      errorCode_.store(kQVSyncPaused);
      continueAfterSyncStopped(kQVSyncPaused);
    }
  });
}

void SyncManager::resume(std::function<void()> callback) {
  queue_->async([this, cb = std::move(callback)] {
    if (errorCode_.load() != kQVSyncPaused) return;
    errorCode_.store(0);
    startupBody();
    if (cb) cb();
  });
}

void SyncManager::moveRootDir(std::string dst, std::function<void(int32_t)> callback) {
  queue_->async([this, dst = std::move(dst), cb = std::move(callback)]() mutable {
    moveRootDirDst_ = withSlash(std::move(dst));
    moveRootDirCallback_ = std::move(cb);
    if (errorCode_.load() == 0) {
      errorCode_.store(kQVMoveRootDir);
      keepChecking(std::chrono::milliseconds(1000));
    } else if (errorCode_.load() == kQVApplySelectSync) {
      // A selection still waits for the engine to stop: the move follows it.
      applyAfterStop(kQVMoveRootDir);
    } else {
      continueAfterSyncStopped(kQVMoveRootDir);
    }
  });
}

// One rename(2): a move to another file system fails with -15 and leaves
// everything where it was (no copy that could be cut off half-way). An
// existing destination, even an empty folder that rename(2) would replace,
// gives -14.
void SyncManager::startMovingRootDir() {
  std::string src = ctx_.sources.rootPath();
  std::string dst = moveRootDirDst_;
  int32_t result = kQVSuccess;
  struct stat st {};
  if (::lstat(withoutSlash(dst).c_str(), &st) == 0) {
    result = kQVRootDirExists;
  } else if (src.empty() || dst.empty() ||
             ::rename(withoutSlash(src).c_str(), withoutSlash(dst).c_str()) != 0) {
    result =
        (::lstat(withoutSlash(dst).c_str(), &st) == 0) ? kQVRootDirExists : kQVRootDirMoveFailed;
  } else {
    ctx_.db.moveRootDir(src, dst);
    ctx_.db.setRootDir(dst);
    ctx_.sources.setRootPath(dst);
    showAllTeamSpaceIcons(ctx_);
    // A selection made after the move named folders of the old place (in
    // any case of A-Z, as stored exclusions are).
    for (auto& e : excludeDirsAboutToApply_) {
      if (e.size() >= src.size() &&
          records::lowercased(e.substr(0, src.size())) == records::lowercased(src)) {
        e = dst + e.substr(src.size());
      }
    }
  }
  VXLogInfo("root folder move to %s: %d", dst, result);
  if (moveRootDirCallback_) moveRootDirCallback_(result);
}

void SyncManager::setExcludeDirsAboutToApply(std::vector<std::string> dirs) {
  queue_->async([this, dirs = std::move(dirs)]() mutable {
    excludeDirsAboutToApply_.clear();
    for (auto& d : dirs) excludeDirsAboutToApply_.push_back(withSlash(std::move(d)));
  });
}

void SyncManager::applySelectSync() {
  const std::string root = ctx_.sources.rootPath();
  // What goes is removed below the folder checked here and held, never
  // through the path; nothing is removed when it is not the sync folder.
  const bool intact = rootIntact(root);
  const localfs::HeldRoot held = intact ? syncRootOf(ctx_) : localfs::HeldRoot::none(root);
  const int64_t user = ctx_.sources.curUserID();
  std::vector<QVFileInfo> files;
  std::vector<QVDirInfo> folders;
  ctx_.db.setExcludeDirs(excludeDirsAboutToApply_, user, files, folders);

  std::vector<std::string> lowered;
  for (const auto& e : excludeDirsAboutToApply_) lowered.push_back(records::lowercased(e));

  std::vector<std::string> groupFolders;
  std::map<int64_t, SyncSource> groups;
  ctx_.db.loadGroupInfo(user, groups);
  for (const auto& [id, source] : groups) {
    if (id == user || !isSafeFileName(source.groupName)) continue;
    std::string folder = root + kLocalGroupRootDir + "/" + source.groupName + "/";
    std::string lower = records::lowercased(folder);
    bool excluded = std::any_of(lowered.begin(), lowered.end(),
                                [&](const std::string& e) { return lower.starts_with(e); });
    if (excluded) {
      ctx_.sources.removeSyncSource(id);
      groupFolders.push_back(folder);
    }
  }

  // Only content unchanged since the last sync goes; nothing outside the
  // root folder is ever touched.
  for (const auto& f : files) {
    if (!isPathInsideRoot(root, f.fileAbsPath) || !isFreeOfSymlinksBelowRoot(root, f.fileAbsPath)) {
      continue;
    }
    // Removed relative to the folder the link-free walk ends on.
    if (validateFileStatus(f) == kQVSuccess) (void)localfs::removeFile(held, f.fileAbsPath);
  }
  for (const auto& d : folders) removeFolderIfOnlyIgnorable(held, d.dirAbsPath);
  for (const auto& g : groupFolders) removeFolderIfOnlyIgnorable(held, g);
  std::string groupRoot = root + kLocalGroupRootDir + "/";
  if (std::find(excludeDirsAboutToApply_.begin(), excludeDirsAboutToApply_.end(), groupRoot) !=
      excludeDirsAboutToApply_.end()) {
    removeFolderIfOnlyIgnorable(held, groupRoot);
  }
  excludeDirsAboutToApply_.clear();
}

// Download type 1 and upload type 2 are limits; the upload limit wins when
// both are set, and with neither the process-wide limit is lifted.
void SyncManager::updateBandwidthSetting() {
  UserSettingInfo info;
  info.userID = ctx_.sources.curUserID();
  if (info.userID == 0) return;
  ctx_.db.getUserSettingInfo(info);
  int64_t limit = 0;
  if (info.downBandwidthType == 1) limit = info.maxDownloadSpeed * kBandwidthUnit;
  if (info.upBandwidthType == 2) limit = info.maxUploadSpeed * kBandwidthUnit;
  HttpBandwidthLimit::set(limit);
}

std::vector<std::string> SyncManager::readExcludeDirs() {
  std::vector<std::string> dirs;
  ctx_.db.getExcludeDirs(dirs);
  for (auto& d : dirs) d = withSlash(records::lowercased(d));
  return dirs;
}

}  // namespace vx
