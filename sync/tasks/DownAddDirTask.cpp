#include "sync/tasks/DownAddDirTask.h"

#include <sys/stat.h>

#include <cerrno>

#include "foundation/base/Log.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/base/StringFormat.h"
#include "foundation/store/DBAccessor.h"
#include "sdk/MovariAPIClient.h"
#include "sync/tasks/DownTaskTexts.h"
#include "sync/tasks/DownloadSupport.h"
#include "sync/tasks/FollowedFolders.h"
#include "sync/tasks/LinkTexts.h"
#include "sync/tasks/LocalFs.h"
#include "sync/tasks/RecordFileHelper.h"
#include "sync/tasks/TaskTexts.h"

namespace vx {

DownAddDirTask::DownAddDirTask(SyncContext& ctx, int64_t userID, QVDirInfo dirInfo)
    : BaseTask(ctx, kDownAddDirTask, userID), dirInfo_(std::move(dirInfo)) {}

std::optional<SQLDict> DownAddDirTask::preprocessTask() {
  dirInfo_.dirSyncState = -1;
  return ctx_.db.dictionaryOfAddDir(targetUserID(), dirInfo_);
}

void DownAddDirTask::onStart() {
  BaseTask::onStart();
  VXLogInfo(kDirDownAddLog, dirInfo_.dirAbsPath, static_cast<long long>(dirInfo_.dirID));
}

int32_t DownAddDirTask::createOrAdopt() {
  const localfs::HeldRoot root = syncRootOf(ctx_);
  // A folder above renamed or moved here meanwhile is followed, never made
  // again under its old name (the row keeps its path; that folder's
  // relocation carries it along).
  const std::string at = followMovedFolders(ctx_, targetUserID(), dirInfo_.dirAbsPath);
  // One walk in the common case: makeDirs succeeds for a new folder and for
  // one already there (adopted), and reports EEXIST for anything else in
  // the way (a file or a link), which is moved aside first.
  int e = localfs::makeDirs(root, at);
  if (int32_t settled = kQVSuccess; e != 0 && settleThroughLink(root, at, settled)) return settled;
  if (e == ENOTDIR) {
    // A file stands where a folder above this one belongs.
    std::string itemPath = dirInfo_.dirAbsPath;
    if (!itemPath.empty() && itemPath.back() == '/') itemPath.pop_back();
    if (clearFoldersAbove(ctx_, targetUserID(), itemPath) != kQVSuccess) return kQVFileAccessErr;
    e = localfs::makeDirs(root, at);
  }
  if (e == EEXIST) {
    if (fixConflict() != kQVSuccess) return kQVFileAccessErr;
    e = localfs::makeDirs(root, at);
  }
  if (e != 0) return kQVFileAccessErr;
  // Known by its identity from now on, also to a scan after a restart.
  recordMadeFolder(ctx_, targetUserID(), at);
  dirInfo_.dirSyncState = 0;
  return ctx_.db.updateDirID(dirInfo_.dirID, dirInfo_);
}

bool DownAddDirTask::settleThroughLink(const localfs::HeldRoot& root, const std::string& path,
                                       int32_t& result) {
  std::string item = path;
  if (item.size() > 1 && item.back() == '/') item.pop_back();
  LinkWait wait;
  if (!linkOnTheWay(root, item, wait.link, wait.targetGone)) return false;
  wait.behind = lookThroughLink(root, item);
  if (wait.behind.error == 0 && wait.behind.type == S_IFDIR) {
    // The folder behind the link is this folder, as the scans see it: the
    // row is taken as synced; the scans keep the link's own identity.
    linkWait_.reset();
    dirInfo_.dirSyncState = 0;
    result = ctx_.db.updateDirID(dirInfo_.dirID, dirInfo_);
    return true;
  }
  if (!linkWait_ || linkWait_->link != wait.link) {
    VXLogInfo("%@ waits: it would be made through the link %@, which is never written through",
              item, wait.link);
  }
  linkWait_ = std::move(wait);
  result = kQVFileAccessErr;
  return true;
}

void DownAddDirTask::processTask(TaskCompletion done) { done(createOrAdopt()); }

int32_t DownAddDirTask::fixConflict() {
  std::string itemPath = dirInfo_.dirAbsPath;
  if (!itemPath.empty() && itemPath.back() == '/') itemPath.pop_back();
  return setAsideForFolder(ctx_, itemPath);
}

int32_t DownAddDirTask::getDirInfoInServer() {
  const std::string svrPath = serverPathOf(ctx_, targetUserID(), dirInfo_.dirAbsPath);
  if (svrPath.empty()) return kQVTaskCancelled;
  QVDirInfo answer;
  const int32_t code = ctx_.client.getDirInfoByAbsPathSync(targetUserID(), svrPath, answer);
  if (code != kQVSuccess) return code;
  // The look-up reports only whether a folder exists at the path; that
  // existence is what the retry needs (the folder would be listed again).
  return answer.dirSyncState == 1 ? kQVSuccess : kQVTaskCancelled;
}

void DownAddDirTask::processTodoTask(TaskCompletion done) {
  if (ctx_.db.isAbsPathAlreadySynced(dirInfo_.dirAbsPath) == kQVAlreadyExist) {
    ctx_.db.removeDir(dirInfo_.dirID, dirInfo_.dirAbsPath);
    done(kQVSuccess);
    return;
  }
  if (getDirInfoInServer() == kQVTaskCancelled) {
    done(kQVTaskCancelled);
    return;
  }
  done(createOrAdopt());
}

void DownAddDirTask::onSucceed() { ctx_.recentFiles.saveRecentlyFile(dirInfo_.dirAbsPath); }

void DownAddDirTask::onCancel() { ctx_.db.removeDir(dirInfo_.dirID, dirInfo_.dirAbsPath); }

void DownAddDirTask::onCancelTodo() { ctx_.db.removeDir(dirInfo_.dirID, dirInfo_.dirAbsPath); }

std::string DownAddDirTask::getTodoTaskDescription() const {
  if (linkWait_) {
    if (linkWait_->targetGone) return stringWithFormat(kLinkTargetMissing, linkWait_->link);
    return stringWithFormat(kLinkDownloadWaits, dirInfo_.dirName, linkWait_->link);
  }
  return stringWithFormat(kFileAccessErr, dirInfo_.dirName);
}

}  // namespace vx
