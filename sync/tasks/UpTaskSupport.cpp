/*
 * Holds the steps that upload tasks chain around a transfer: finding the parent folder, checking
 * room, opening the source, resuming a broken upload and committing the result. Results travel as
 * codes, returned directly or through a completion that runs once. The opened descriptor goes to
 * the task's TransferAssistant, which is the state the resume path shares with DeltaTransfer. A
 * resume must fill progress() and open the source before the transfer continues; a commit comes
 * only after the transfer reported success.
 */
#include "sync/tasks/UpTaskSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "foundation/base/Log.h"
#include "foundation/base/PathUtils.h"
#include "foundation/base/QVLogger.h"
#include "foundation/base/RegularFile.h"
#include "foundation/base/StringFormat.h"
#include "foundation/base/SyncScope.h"
#include "foundation/store/DBAccessor.h"
#include "platform/UniqueFd.h"
#include "sdk/MovariAPIClient.h"
#include "sync/tasks/DeltaTransfer.h"
#include "sync/tasks/DownloadSupport.h"
#include "sync/tasks/LocalFs.h"
#include "sync/tasks/SyncSourceDataManager.h"
#include "sync/tasks/TransferAssistant.h"
#include "sync/tasks/UpTaskTexts.h"

namespace vx {

std::string pathInSpace(const std::string& rootDir, const std::string& absPath) {
  // The empty root is ruled out first because size() - 1 below would wrap around to a huge offset
  // and substr would throw.
  if (rootDir.empty() || absPath.size() < rootDir.size() ||
      absPath.compare(0, rootDir.size(), rootDir) != 0) {
    return absPath;
  }
  return absPath.substr(rootDir.size() - 1);
}

namespace {

// Guards the function object behind uploadOpenHook(); setting and copying it both take this lock.
std::mutex uploadOpenHookMutex;
std::function<void(const std::string&)>& uploadOpenHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

void runUploadOpenHook(const std::string& path) {
  std::function<void(const std::string&)> hook;
  {
    // Only the copy is made under the lock. Calling the hook while holding it would block
    // setUploadOpenHook() for as long as the hook runs, and deadlock if the hook itself set
    // another one.
    std::lock_guard lock(uploadOpenHookMutex);
    hook = uploadOpenHook();
  }
  if (hook) hook(path);
}

}  // namespace

void setUploadOpenHook(std::function<void(const std::string& path)> hook) {
  std::lock_guard lock(uploadOpenHookMutex);
  uploadOpenHook() = std::move(hook);
}

QVResult openUploadSource(const SyncContext& ctx, TransferAssistant& ta, const QVFileInfo& file,
                          const std::string& contentPath) {
  runUploadOpenHook(contentPath);
  localfs::HeldRoot root = syncRootOf(ctx);
  // An empty fileRefAbsPath marks content that lies in the sync folder itself; otherwise the
  // content is reached through a link and may lie outside the root.
  const bool inSyncFolder = file.fileRefAbsPath.empty();
  int raw = -1;
  int error = 0;
  if (inSyncFolder) {
    // Below the folder the pass holds: a folder that does not hold, or a
    // path outside it, opens nothing (the guard holds rather than falling
    // back on the path).
    error = root.held() && contentPath.size() > root.path().size() &&
                    contentPath.starts_with(root.path())
                ? localfs::openFile(root, contentPath, O_RDONLY, 0, raw)
                : ENOENT;
  } else {
    raw = openRegularFile(contentPath, O_RDONLY);
    error = raw < 0 ? errno : 0;
    // The linked content was not opened below the held root, so an empty one is handed on with the
    // descriptor.
    root = localfs::HeldRoot();
  }
  if (raw < 0) {
    VXLogInfo("cannot open %@ for its upload: %@", contentPath, std::string(std::strerror(error)));
    // Only a permission refusal is reported as an access error; any other failure to open cancels
    // the task.
    return error == EACCES || error == EPERM ? kQVFileAccessErr : kQVTaskCancelled;
  }
  platform::UniqueFd fd(raw);
  DiskIdentity now;
  // The identity is read from the open descriptor, not from the path, so replacing the file after
  // the open cannot change which item is compared. On a mismatch UniqueFd closes the descriptor.
  if (identityOfFd(fd.get(), now) != 0 || otherItem(file.fileIdentity, now)) {
    VXLogInfo("%@ is not the file the scan saw; its upload waits for the next scan", contentPath);
    return kQVTaskCancelled;
  }
  // release() gives up ownership here, so the descriptor is not closed when this function returns.
  ta.useUploadFile(fd.release(), std::move(root));
  return kQVSuccess;
}

QVResult resolveParentDirID(SyncContext& ctx, int64_t targetUserID, const std::string& itemPath,
                            const std::string& clearFromPath, int64_t& parentID) {
  const std::string parent = getDirPath(itemPath);
  parentID = 0;
  if (parent == ctx.sources.getRootDir(targetUserID)) return kQVSuccess;
  QVDirInfo dir;
  // A row whose identifier is not positive counts as missing too, since the service could not be
  // told to put anything into it.
  if (ctx.db.getDirInfo(parent, dir) == kQVNotFound || dir.dirID <= 0) {
    // The folder is not (yet) on the service: its own creation failed or is
    // parked. Forget the parked rows on the way so the next scan retries
    // them from the top.
    ctx.db.clearAllTodoParentDir(clearFromPath);
    return kQVTaskCancelled;
  }
  parentID = dir.dirID;
  return kQVSuccess;
}

std::optional<int64_t> freeBytesOfSpace(const std::optional<std::vector<QuotaInfo>>& quotas,
                                        int64_t targetUserID) {
  if (!quotas) return std::nullopt;
  for (const auto& q : *quotas) {
    // With maxQuota 1000 and currentQuota 400 this gives 600 * 1024 = 614400 bytes. A space filled
    // beyond its quota gives a negative number, which compares as less than any size needed.
    if (q.userID == targetUserID) return (q.maxQuota - q.currentQuota) * 1024;
  }
  return std::nullopt;
}

bool hasChunksToDo(const std::vector<ChunkStatus>& rows) {
  return std::any_of(rows.begin(), rows.end(),
                     [](const ChunkStatus& c) { return c.status == kChunkNeedProcess; });
}

void checkBrokenUpload(SyncContext& ctx, TransferAssistant& ta, QVFileInfo& file,
                       const std::string& contentPath, std::vector<ChunkStatus> rows,
                       std::optional<std::string> tooltipName, OnceCallback<void(int32_t)> done) {
  ta.progress() = std::move(rows);
  // Only the path is replaced: fileRefAbsPath stays as it is, and openUploadSource() still decides
  // by it how the content is opened.
  file.fileAbsPath = contentPath;
  if (const QVResult opened = openUploadSource(ctx, ta, file, contentPath); opened != kQVSuccess) {
    ta.clearAll();
    // Answered later, as the check itself would be.
    auto shared = std::make_shared<OnceCallback<void(int32_t)>>(std::move(done));
    ta.queue().async([shared, opened] { (*shared)(opened); });
    return;
  }
  // The callback holds ctx and ta by reference, so both must live until the check has answered.
  DeltaTransfer::sharedTransfer().continueUploadFile(
      file, ta,
      [&ctx, &ta, tooltipName = std::move(tooltipName), done = std::move(done)](int32_t r) mutable {
        if (r != kQVSuccess) {
          ta.clearAll();
        } else if (tooltipName) {
          ctx.logger.setTooltip(kTooltipProgress, kFileContinueUploadingTooltip, *tooltipName);
        }
        done(r);
      });
}

bool adoptCommittedUpload(SyncContext& ctx, int64_t targetUserID, QVFileInfo row) {
  // Without a positive identifier and version there is no commit to ask about, so the blocking
  // call is spared.
  if (row.fileID <= 0 || row.fileVersion <= 0) return false;
  QVFileInfo svr;
  // All three must hold: the service answers, its record is in state 1, and the versions are
  // equal. If row has version 5 and the service still shows 4, the commit did not arrive.
  if (ctx.client.getFileInfoByIDSync(targetUserID, row.fileID, svr) != kQVSuccess ||
      svr.fileSyncState != 1 || svr.fileVersion != row.fileVersion) {
    return false;
  }
  // Size and MD5 come from the service because they describe the content it committed, while the
  // local file may have changed since.
  row.fileSize = svr.fileSize;
  row.fileMD5 = svr.fileMD5;
  row.fileSyncState = 0;
  (void)ctx.db.updateModifyFile(row);
  VXLogInfo("the service had committed %@ as version %lld already", row.fileAbsPath,
            static_cast<long long>(row.fileVersion));
  return true;
}

void checkRoomForParkedUpload(SyncContext& ctx, int64_t targetUserID, const QVFileInfo& file,
                              const std::string& contentPath, int64_t neededBytes,
                              OnceCallback<void(QVResult)> done) {
  // Validation takes the path from the record, so a copy is pointed at the content and the
  // caller's record stays untouched.
  QVFileInfo check = file;
  check.fileAbsPath = contentPath;
  if (QVResult r = validateFileStatus(check); r != kQVSuccess) {
    done(r);
    return;
  }
  auto answer = [targetUserID, neededBytes, done = std::move(done)](
                    QVResult code, std::optional<std::vector<QuotaInfo>> quotas) mutable {
    if (code != kQVSuccess) {
      done(code);
      return;
    }
    const std::optional<int64_t> freeBytes = freeBytesOfSpace(quotas, targetUserID);
    if (!freeBytes) {
      done(kQVTaskCancelled);
      return;
    }
    // An exact fit passes: 614400 bytes free for 614400 needed is success, one byte less is out of
    // quota.
    done(*freeBytes < neededBytes ? kQVOutOfQuota : kQVSuccess);
  };
  ctx.client.getQuotaInfo(targetUserID, false, std::move(answer));
}

void commitSentFile(SyncContext& ctx, int64_t targetUserID, const QVFileInfo& file,
                    int32_t transferResult, OnceCallback<void(QVResult)> done) {
  if (transferResult != kQVSuccess) {
    done(transferResult);
    return;
  }
  struct stat st {};
  if (::stat(file.fileAbsPath.c_str(), &st) == 0) {
    // Seconds and nanoseconds are brought to the milliseconds the record uses, so the two times
    // can be compared for equality.
    const int64_t mtime = millisFromFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    if (static_cast<int64_t>(st.st_size) != file.fileSize || mtime != file.fileModifyTime) {
      // Changed while it was sent: the next scan uploads what is there now.
      done(kQVTaskCancelled);
      return;
    }
  }
  ctx.client.commitFile(targetUserID, file.fileID, file.fileVersion, file.fileSize,
                        std::move(done));
}

std::string parkedUploadDescription(int32_t todoReason, const std::string& fullName) {
  if (todoReason == kQVOutOfQuota) return stringWithFormat(kOutOfQuota, fullName);
  if (todoReason == kQVFileAccessErr) return stringWithFormat(kFileAccessErr, fullName);
  return {};
}

}  // namespace vx
