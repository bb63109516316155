#include "sync/tasks/DownDelDirTask.h"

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

DownDelDirTask::DownDelDirTask(SyncContext& ctx, int64_t userID, QVDirInfo dirInfo)
    : BaseTask(ctx, kDownDelDirTask, userID), dirInfo_(std::move(dirInfo)) {}

void DownDelDirTask::onStart() {
  BaseTask::onStart();
  VXLogInfo(kDirDownRemoveLog, dirInfo_.dirAbsPath, static_cast<long long>(dirInfo_.dirID));
}

int32_t DownDelDirTask::delPathWithIgnoreCheck() {
  const std::string root = syncRootOf(ctx_);
  localfs::ItemStat st;
  if (localfs::statItem(root, dirInfo_.dirAbsPath, st) != 0) return kQVFileAccessErr;
  if (!st.exists) return kQVSuccess;
  // Something else than a folder (a file or a link the user put there) is
  // the user's: leave it.
  if (!st.isDir) return kQVFileAccessErr;
  std::vector<std::string> names;
  if (localfs::listTreeNames(root, dirInfo_.dirAbsPath, names) != 0) return kQVFileAccessErr;
  for (const auto& n : names) {
    if (!shouldIgnore(n)) return kQVFileAccessErr;
  }
  return localfs::removeTree(root, dirInfo_.dirAbsPath) == 0 ? kQVSuccess : kQVFileAccessErr;
}

void DownDelDirTask::processTask(TaskCompletion done) {
  if (ctx_.db.needChangeToTodo(dirInfo_.dirAbsPath) == kQVFileAccessErr) {
    ctx_.db.changeDirToTodo(dirInfo_.dirID, dirInfo_.dirAbsPath);
    done(kQVFileAccessErr);
    return;
  }
  const int32_t code = delPathWithIgnoreCheck();
  if (code == kQVSuccess) {
    done(ctx_.db.removeDirWithSub(dirInfo_.dirID, dirInfo_.dirAbsPath));
    return;
  }
  ctx_.db.changeDirToTodo(dirInfo_.dirID, dirInfo_.dirAbsPath);
  done(kQVFileAccessErr);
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
  if (int32_t code = ctx_.db.needRetryTodoDir(dirInfo_.dirAbsPath); code != kQVSuccess) {
    done(code);
    return;
  }
  if (int32_t code = getDirInfoInServer(); code != kQVSuccess) {
    done(code);
    return;
  }
  const int32_t code = delPathWithIgnoreCheck();
  if (code != kQVFileAccessErr) ctx_.db.removeTodoDirByAbsPath(dirInfo_.dirAbsPath);
  done(code);
}

void DownDelDirTask::onSucceed() { ctx_.recentFiles.saveRecentlyFile(dirInfo_.dirAbsPath); }

void DownDelDirTask::onCancelTodo() { ctx_.db.removeTodoDirByAbsPath(dirInfo_.dirAbsPath); }

std::string DownDelDirTask::getTodoTaskDescription() const {
  return stringWithFormat(kDownDelDirFailed, dirInfo_.dirName);
}

}  // namespace vx
