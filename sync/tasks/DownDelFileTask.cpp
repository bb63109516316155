#include "sync/tasks/DownDelFileTask.h"

#include <cerrno>

#include "foundation/base/Log.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/base/StringFormat.h"
#include "foundation/store/DBAccessor.h"
#include "sync/tasks/DownTaskTexts.h"
#include "sync/tasks/DownloadSupport.h"
#include "sync/tasks/LocalFs.h"
#include "sync/tasks/RecordFileHelper.h"

namespace vx {

namespace {
constexpr int32_t kCacheTypeKeep = 1;
constexpr int32_t kCacheTypeRemove = 0;
// Chunk handling of DBAccessor::removeFile.
constexpr int32_t kDeleteVersionChunks = 0;
constexpr int32_t kMarkVersionChunksToDo = 2;
}  // namespace

DownDelFileTask::DownDelFileTask(SyncContext& ctx, int64_t userID, QVFileInfo fileInfo)
    : BaseTask(ctx, kDownDelFileTask, userID), fileInfo_(std::move(fileInfo)) {
  fileFullName_ =
      fileInfo_.fileExt.empty() ? fileInfo_.fileName : fileInfo_.fileName + "." + fileInfo_.fileExt;
}

void DownDelFileTask::onStart() {
  BaseTask::onStart();
  VXLogInfo(kFileDownRemoveLog, fileInfo_.fileAbsPath, static_cast<long long>(fileInfo_.fileID));
}

int32_t DownDelFileTask::delFile(const std::string& cacheDir, int32_t cacheType,
                                 std::string& keptPath) {
  const localfs::HeldRoot root = syncRootOf(ctx_);
  const std::string& path = fileInfo_.fileAbsPath;
  localfs::ItemStat st;
  const int e = localfs::statItem(root, path, st);
  // A file or a link on the way where a folder was (the user replaced the
  // folder): nothing of this row is at the path any more.
  if (e == ENOTDIR || e == ELOOP) return kQVTaskCancelled;
  if (e != 0) return kQVFileAccessErr;
  // Only a regular file with the recorded time and size is the synchronised
  // one (an edit that kept the time, as a restore with preserved times does,
  // still shows in the size); a folder or a link now at the path is the
  // user's and stays. A changed file stays in the tree, where the next scan
  // sends it as new: it never goes to the cache.
  const bool unchanged = st.exists && st.isRegular && st.modifyTimeMs == fileInfo_.fileModifyTime &&
                         st.size == fileInfo_.fileSize;
  if (!unchanged) return st.exists ? kQVSuccess : kQVTaskCancelled;
  if (cacheType == kCacheTypeRemove) {
    return localfs::removeFile(root, path) == 0 ? kQVSuccess : kQVFileAccessErr;
  }
  const std::string rel =
      keptFileRelativePath(ctx_, fileInfo_.fileName, fileInfo_.fileExt, fileInfo_.fileMD5);
  const std::string kept = cacheDir + rel;
  (void)localfs::makeDirs(root, kept.substr(0, kept.rfind('/') + 1));
  if (localfs::renameNoReplace(root, path, kept) == 0) {
    keptPath = rel;
    return kQVMovedToCache;
  }
  if (localfs::removeFile(root, path) == 0) return kQVSuccess;
  if (localfs::copyFileNoReplace(root, path, kept) == 0) {
    keptPath = rel;
    return kQVCopiedToCache;
  }
  return kQVFileAccessErr;
}

void DownDelFileTask::processTask(TaskCompletion done) {
  std::string kept;
  const int32_t code = delFile(cacheDirOf(ctx_), kCacheTypeKeep, kept);
  const auto& f = fileInfo_;
  switch (code) {
    case kQVSuccess:
      ctx_.db.removeFile(f.fileID, f.fileVersion, f.fileAbsPath, kDeleteVersionChunks);
      done(kQVSuccess);
      return;
    case kQVMovedToCache:
      ctx_.db.addToCache(kept, f.fileSize, f.fileMD5, f.fileModifyTime, kCacheTypeKeep);
      ctx_.db.removeFile(f.fileID, f.fileVersion, f.fileAbsPath, kMarkVersionChunksToDo);
      done(kQVSuccess);
      return;
    case kQVCopiedToCache:
      ctx_.db.changeFileToTodo(f.fileID, f.fileVersion, f.fileAbsPath);
      ctx_.db.addToCache(kept, f.fileSize, f.fileMD5, f.fileModifyTime, kCacheTypeKeep);
      done(kQVFileAccessErr);
      return;
    case kQVFileAccessErr:
      ctx_.db.changeFileToTodo(f.fileID, f.fileVersion, f.fileAbsPath);
      done(kQVFileAccessErr);
      return;
    default:
      done(code);
      return;
  }
}

void DownDelFileTask::processTodoTask(TaskCompletion done) {
  if (ctx_.db.isAbsPathAlreadySynced(fileInfo_.fileAbsPath) == kQVAlreadyExist) {
    ctx_.db.removeDelTodoFile(fileInfo_.fileAbsPath);
    done(kQVSuccess);
    return;
  }
  std::string kept;
  const int32_t code = delFile(cacheDirOf(ctx_), kCacheTypeRemove, kept);
  if (code == kQVSuccess || code == kQVTaskCancelled) {
    ctx_.db.removeDelTodoFile(fileInfo_.fileAbsPath);
  }
  done(code);
}

void DownDelFileTask::onSucceed() { ctx_.recentFiles.saveRecentlyFile(fileInfo_.fileAbsPath); }

void DownDelFileTask::onCancel() {
  ctx_.db.removeFile(fileInfo_.fileID, fileInfo_.fileVersion, fileInfo_.fileAbsPath,
                     kDeleteVersionChunks);
}

void DownDelFileTask::onCancelTodo() { ctx_.db.removeDelTodoFile(fileInfo_.fileAbsPath); }

std::string DownDelFileTask::getTodoTaskDescription() const {
  return stringWithFormat(kDownDelFileFailed, fileFullName_);
}

}  // namespace vx
