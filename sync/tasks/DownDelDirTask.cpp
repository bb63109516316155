#include "sync/tasks/DownDelDirTask.h"

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "foundation/base/Log.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/base/StringFormat.h"
#include "foundation/base/SyncScope.h"
#include "foundation/store/DBAccessor.h"
#include "sdk/MovariAPIClient.h"
#include "sync/tasks/DownTaskTexts.h"
#include "sync/tasks/DownloadSupport.h"
#include "sync/tasks/LocalFs.h"
#include "sync/tasks/RecordFileHelper.h"

namespace vx {

namespace {

// Rows below a folder whose own deletion waits parked: what they name is
// not the user's new work but what this computer still has to remove.
struct ParkedBelow {
  std::vector<std::string> files;
  std::vector<std::string> folders;  // ending with "/"

  // True when the item at `path` (a folder's ending with "/") is such a
  // row, lies inside a parked folder, or is a folder holding parked rows.
  bool covers(const std::string& path) const {
    auto inside = [&](const std::string& p, const std::string& folder) {
      return p.size() > folder.size() && p.starts_with(folder);
    };
    if (std::find(files.begin(), files.end(), path) != files.end()) return true;
    for (const auto& f : folders) {
      if (path == f || inside(path, f) || (path.ends_with('/') && inside(f, path))) return true;
    }
    if (path.ends_with('/')) {
      for (const auto& f : files) {
        if (inside(f, path)) return true;
      }
    }
    return false;
  }
};

}  // namespace

DownDelDirTask::DownDelDirTask(SyncContext& ctx, int64_t userID, QVDirInfo dirInfo)
    : BaseTask(ctx, kDownDelDirTask, userID), dirInfo_(std::move(dirInfo)) {}

void DownDelDirTask::onStart() {
  BaseTask::onStart();
  VXLogInfo(kDirDownRemoveLog, dirInfo_.dirAbsPath, static_cast<long long>(dirInfo_.dirID));
}

DownDelDirTask::Removal DownDelDirTask::removeUnlessHeld() {
  const localfs::HeldRoot root = syncRootOf(ctx_);
  const std::string& path = dirInfo_.dirAbsPath;
  localfs::ItemStat st;
  const int e = localfs::statItem(root, path, st);
  // A file or a link on the way where a folder above was: the folder is
  // not here any more (what stands on the way is the user's).
  if (e == ENOTDIR || e == ELOOP) return Removal::Done;
  if (e != 0) return Removal::Blocked;
  if (!st.exists) return Removal::Done;
  // Something else than a folder (a file or a link the user put there) is
  // the user's: it goes to the service in the folder's place.
  if (!st.isDir) return Removal::KeptChanges;
  std::vector<localfs::TreeEntry> entries;
  localfs::ItemState self;
  if (localfs::listTree(root, path, entries, &self) != 0) return Removal::Blocked;

  ParkedBelow parked;
  {
    std::vector<QVDirInfo> folders;
    std::vector<QVFileInfo> files;
    ctx_.db.getLocalDirOfSomePath(path, folders, files);
    for (const auto& d : folders) {
      if (d.dirSyncState == kParkedSyncState && d.dirAbsPath != path) {
        parked.folders.push_back(d.dirAbsPath);
      }
    }
    for (const auto& f : files) {
      if (f.fileSyncState == kParkedSyncState) parked.files.push_back(f.fileAbsPath);
    }
  }
  bool waitsForParked = false;
  for (const auto& entry : entries) {
    const size_t slash = entry.path.rfind('/');
    if (shouldIgnore(slash == std::string::npos ? entry.path : entry.path.substr(slash + 1))) {
      continue;
    }
    if (parked.covers(path + entry.path + (entry.isDir ? "/" : ""))) {
      waitsForParked = true;
      continue;
    }
    return Removal::KeptChanges;
  }
  // Parked deletions inside go first; the folder follows once they are done.
  if (waitsForParked) return Removal::Blocked;
  if (auto hook = afterJudgingHook()) hook(path);
  // Only what was judged goes: the user may save into the folder at any
  // moment, and what lands there now keeps it.
  switch (localfs::removeListedTree(root, path, self, entries)) {
    case 0:
    case ENOTDIR:  // a folder above gave way to a file or a link: the
    case ELOOP:    // folder is not here any more
      return Removal::Done;
    case ENOTEMPTY:
      return Removal::KeptChanges;
    default:
      return Removal::Blocked;
  }
}

namespace {
std::mutex& hookMutex() {
  static std::mutex m;
  return m;
}
std::function<void(const std::string&)>& hookSlot() {
  static std::function<void(const std::string&)> hook;
  return hook;
}
}  // namespace

void DownDelDirTask::setAfterJudgingHook(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(hookMutex());
  hookSlot() = std::move(hook);
}

std::function<void(const std::string&)> DownDelDirTask::afterJudgingHook() {
  std::lock_guard lock(hookMutex());
  return hookSlot();
}

void DownDelDirTask::giveBackToScan() {
  VXLogInfo(
      "kept local folder %@ deleted on the service: it holds changes made here and goes "
      "back to the service",
      dirInfo_.dirAbsPath);
  ctx_.db.removeTodoDirByAbsPath(dirInfo_.dirAbsPath);
  ctx_.db.removeDirWithSub(dirInfo_.dirID, dirInfo_.dirAbsPath);
}

void DownDelDirTask::processTask(TaskCompletion done) {
  switch (removeUnlessHeld()) {
    case Removal::Done:
      done(ctx_.db.removeDirWithSub(dirInfo_.dirID, dirInfo_.dirAbsPath));
      return;
    case Removal::KeptChanges:
      giveBackToScan();
      done(kQVTaskCancelled);
      return;
    case Removal::Blocked:
      ctx_.db.changeDirToTodo(dirInfo_.dirID, dirInfo_.dirAbsPath);
      done(kQVFileAccessErr);
      return;
  }
}

int32_t DownDelDirTask::getDirInfoInServer() {
  const std::string svrPath = serverPathOf(ctx_, targetUserID(), dirInfo_.dirAbsPath);
  if (svrPath.empty()) return kQVSuccess;
  QVDirInfo answer;
  const int32_t code = ctx_.client.getDirInfoByAbsPathSync(targetUserID(), svrPath, answer);
  if (code != kQVSuccess) return code;
  return answer.dirSyncState == 1 ? kQVTaskCancelled : kQVSuccess;
}

void DownDelDirTask::processTodoTask(TaskCompletion done) {
  // A synchronised folder at the path again: nothing left to delete. Parked
  // items inside are weighed with the rest of what the folder holds.
  if (ctx_.db.needRetryTodoDir(dirInfo_.dirAbsPath) == kQVTaskCancelled) {
    done(kQVTaskCancelled);
    return;
  }
  if (int32_t code = getDirInfoInServer(); code != kQVSuccess) {
    done(code);
    return;
  }
  switch (removeUnlessHeld()) {
    case Removal::Done:
      ctx_.db.removeTodoDirByAbsPath(dirInfo_.dirAbsPath);
      done(kQVSuccess);
      return;
    case Removal::KeptChanges:
      giveBackToScan();
      done(kQVTaskCancelled);
      return;
    case Removal::Blocked:
      done(kQVFileAccessErr);
      return;
  }
}

void DownDelDirTask::onSucceed() { ctx_.recentFiles.saveRecentlyFile(dirInfo_.dirAbsPath); }

void DownDelDirTask::onCancelTodo() { ctx_.db.removeTodoDirByAbsPath(dirInfo_.dirAbsPath); }

std::string DownDelDirTask::getTodoTaskDescription() const {
  return stringWithFormat(kDownDelDirBlocked, dirInfo_.dirName);
}

}  // namespace vx
