#include "sync/tasks/DownloadSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string_view>
#include <vector>

#include "foundation/base/DateExtension.h"
#include "foundation/base/FileDigest.h"
#include "foundation/base/Log.h"
#include "foundation/base/PathSafety.h"
#include "foundation/base/PathUtils.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/base/QVLogger.h"
#include "foundation/dispatch/Clock.h"
#include "foundation/store/DBAccessor.h"
#include "platform/UniqueFd.h"
#include "sdk/MovariAPIClient.h"
#include "sync/tasks/DeltaTransfer.h"
#include "sync/tasks/DownTaskTexts.h"
#include "sync/tasks/LocalFs.h"
#include "sync/tasks/SyncSourceDataManager.h"
#include "sync/tasks/TransferAssistant.h"

namespace vx {

namespace {
// Variants tried before giving up on a free conflict name.
constexpr int kMaxConflictVariants = 1000;
// A refused cache folder was already logged (reset once it is fine again).
std::atomic<bool> cacheRefusalLogged{false};
}  // namespace

localfs::HeldRoot syncRootOf(const SyncContext& ctx) { return ctx.sources.heldRoot(); }

std::string cacheDirOf(const SyncContext& ctx) { return ctx.sources.getCachePath(); }

std::string spaceRootOf(const SyncContext& ctx, int64_t targetUserID) {
  return ctx.sources.getRootDir(targetUserID);
}

std::string serverPathOf(const SyncContext& ctx, int64_t targetUserID, const std::string& absPath) {
  const std::string root = spaceRootOf(ctx, targetUserID);
  if (root.empty() || !absPath.starts_with(root)) return {};
  return absPath.substr(root.size() - 1);
}

std::string conflictTimeText(const SyncContext& ctx) {
  return toDateTimeStringWithoutColon(dateFromWallTime(ctx.clock.wallNow()));
}

std::string ConflictName::variant(int n) const {
  if (n <= 1) return prefix + suffix;
  return prefix + "(" + std::to_string(n) + ")" + suffix;
}

ConflictName fileConflictName(const std::string& parentDir, const std::string& fileName,
                              const std::string& fileExt, const std::string& timeText) {
  ConflictName c;
  c.prefix = parentDir + fileName + "(" + kConflictMarker + timeText + ")";
  if (!fileExt.empty()) c.suffix = "." + fileExt;
  return c;
}

ConflictName folderConflictName(const std::string& itemPath, const std::string& timeText) {
  ConflictName c;
  c.prefix = itemPath + "(" + kConflictMarker + timeText + ")";
  return c;
}

ConflictName nameConflictName(const std::string& itemPath, const std::string& timeText) {
  const size_t slash = itemPath.rfind('/');
  const std::string parent = itemPath.substr(0, slash + 1);
  const std::string name = itemPath.substr(slash + 1);
  ConflictName c;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) {
    c.prefix = parent + name + "(" + kConflictMarker + timeText + ")";
  } else {
    c.prefix = parent + name.substr(0, dot) + "(" + kConflictMarker + timeText + ")";
    c.suffix = name.substr(dot);
  }
  return c;
}

int moveAside(const localfs::HeldRoot& root, const std::string& itemPath, const ConflictName& name,
              std::string& movedTo, bool sameItem) {
  for (int n = 1; n <= kMaxConflictVariants; ++n) {
    const std::string target = name.variant(n);
    const int e = sameItem ? localfs::renameSameItem(root, itemPath, target)
                           : localfs::renameNoReplace(root, itemPath, target);
    if (e == 0) {
      movedTo = target;
      return 0;
    }
    if (e != EEXIST && e != ENOTEMPTY) return e;
  }
  return EEXIST;
}

int moveAsideUnlessOpenForWriting(const localfs::HeldRoot& root, const std::string& itemPath,
                                  const ConflictName& name, const localfs::ItemState& seen,
                                  std::string& movedTo) {
  for (int n = 1; n <= kMaxConflictVariants; ++n) {
    const std::string target = name.variant(n);
    localfs::ItemState now;
    const int e = localfs::renameUnlessOpenForWriting(root, itemPath, target, seen, now);
    if (e == 0) {
      movedTo = target;
      return 0;
    }
    if (e != EEXIST && e != ENOTEMPTY) return e;
  }
  return EEXIST;
}

int32_t setAsideForFolder(SyncContext& ctx, const std::string& itemPath) {
  QVFileInfo parked;
  if (ctx.db.getDelTodoFileInfo(itemPath, parked) == kQVAlreadyExist) return kQVFileAccessErr;
  if (ctx.db.getDelTodoDirInfo(itemPath + "/") == kQVAlreadyExist) return kQVFileAccessErr;
  std::string movedTo;
  if (moveAside(syncRootOf(ctx), itemPath, nameConflictName(itemPath, conflictTimeText(ctx)),
                movedTo) != 0) {
    return kQVFileAccessErr;
  }
  VXLogInfo("moved %@ aside to %@", itemPath, movedTo);
  return kQVSuccess;
}

int32_t clearFoldersAbove(SyncContext& ctx, int64_t targetUserID, const std::string& path) {
  const localfs::HeldRoot root = syncRootOf(ctx);
  localfs::ItemStat st;
  // The usual case in one look: only a non-folder on the way to `path`
  // makes the checked walk answer ENOTDIR.
  if (localfs::statItem(root, path, st) != ENOTDIR) return kQVSuccess;
  std::string base = spaceRootOf(ctx, targetUserID);
  if (base.empty() || !path.starts_with(base)) base = root.path();
  for (size_t slash = path.find('/', base.size()); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (localfs::statItem(root, folder, st) != 0 || !st.exists) return kQVSuccess;
    if (st.isDir) continue;
    return st.isRegular ? setAsideForFolder(ctx, folder) : kQVSuccess;
  }
  return kQVSuccess;
}

std::string keptFileRelativePath(const SyncContext& ctx, const std::string& fileName,
                                 const std::string& fileExt, const std::string& md5) {
  std::string rel = toDateString(dateFromWallTime(ctx.clock.wallNow())) + "/" + fileName +
                    "(deleted " + md5 + ")";
  if (!fileExt.empty()) rel += "." + fileExt;
  return rel;
}

namespace {

// The names of `path` below the held folder `root`, each a plain name (none
// "..", none empty): links are followed by the looks below, so the path's
// own names must not climb. False when `path` is not such a path.
bool namesBelow(const localfs::HeldRoot& root, const std::string& path,
                std::vector<std::string>& names) {
  names.clear();
  const std::string& base = root.path();
  if (!root.held() || path.size() <= base.size() || path.compare(0, base.size(), base) != 0) {
    return false;
  }
  const std::string_view rel(path.c_str() + base.size());
  for (size_t at = 0; at <= rel.size();) {
    const size_t end = std::min(rel.find('/', at), rel.size());
    const std::string_view name = rel.substr(at, end - at);
    if (!isSafeFileName(name)) return false;
    names.emplace_back(name);
    at = end + 1;
  }
  return !names.empty();
}

}  // namespace

BehindLink lookThroughLink(const localfs::HeldRoot& root, const std::string& path) {
  BehindLink out;
  std::vector<std::string> names;
  if (!namesBelow(root, path, names)) {
    out.error = EINVAL;
    return out;
  }
  struct stat st {};
  if (::fstatat(root.fd(), path.c_str() + root.path().size(), &st, 0) != 0) {
    out.error = errno;
    return out;
  }
  out.type = st.st_mode & S_IFMT;
  out.device = st.st_dev;
  out.inode = st.st_ino;
  out.size = static_cast<int64_t>(st.st_size);
  out.modifyTimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  out.changeTimeNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return out;
}

bool linkOnTheWay(const localfs::HeldRoot& root, const std::string& path, std::string& link,
                  bool& targetGone) {
  link.clear();
  targetGone = false;
  std::vector<std::string> names;
  if (!namesBelow(root, path, names)) return false;
  platform::UniqueFd folder(::fcntl(root.fd(), F_DUPFD_CLOEXEC, 0));
  std::string walked = root.path();
  for (size_t i = 0; i < names.size() && folder.valid(); ++i) {
    struct stat st {};
    if (::fstatat(folder.get(), names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    walked += names[i];
    if (S_ISLNK(st.st_mode)) {
      struct stat dest {};
      targetGone = ::fstatat(folder.get(), names[i].c_str(), &dest, 0) != 0 && errno == ENOENT;
      link = i + 1 < names.size() ? walked + "/" : walked;
      return true;
    }
    if (!S_ISDIR(st.st_mode)) return false;
    walked += '/';
    folder = platform::UniqueFd(
        ::openat(folder.get(), names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return false;
}

ThroughLink settleDownloadThroughLink(const localfs::HeldRoot& root, const std::string& path,
                                      int64_t size, const std::string& md5,
                                      std::optional<LinkWait>& wait, localfs::ItemStat& behind) {
  LinkWait now;
  if (!linkOnTheWay(root, path, now.link, now.targetGone)) {
    wait.reset();
    return ThroughLink::kNoLink;
  }
  now.behind = lookThroughLink(root, path);
  // Read only what changed since the last look, and only a regular file
  // of the service's size: a wait costs a look, not a read, per retry.
  const bool read =
      (!wait || !(wait->behind == now.behind)) && now.behind.isRegular() && now.behind.size == size;
  if (read && identicalThroughLink(root, path, size, md5, behind)) {
    wait.reset();
    return ThroughLink::kIdentical;
  }
  if (!wait || wait->link != now.link) {
    VXLogInfo("%@ waits: it would be placed through the link %@, which is never written through",
              path, now.link);
  }
  wait = std::move(now);
  return ThroughLink::kWaits;
}

bool identicalThroughLink(const localfs::HeldRoot& root, const std::string& path, int64_t size,
                          const std::string& md5, localfs::ItemStat& out) {
  out = localfs::ItemStat{};
  std::vector<std::string> names;
  if (md5.empty() || !namesBelow(root, path, names)) return false;
  // Held first without being opened (O_PATH): a pipe, a device or a socket
  // at the name is refused by its type before anything opens it, so a
  // writer blocked on a pipe there is never released.
  const platform::UniqueFd held(
      ::openat(root.fd(), path.c_str() + root.path().size(), O_PATH | O_CLOEXEC));
  struct stat seen {};
  if (!held.valid() || ::fstat(held.get(), &seen) != 0 || !S_ISREG(seen.st_mode) ||
      static_cast<int64_t>(seen.st_size) != size) {
    return false;
  }
  // Opened for reading through the held descriptor, so what is read is the
  // regular file looked at, whatever the name leads to meanwhile.
  const std::string self = "/proc/self/fd/" + std::to_string(held.get());
  const platform::UniqueFd fd(::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat opened {};
  if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || opened.st_dev != seen.st_dev ||
      opened.st_ino != seen.st_ino || localfs::statOpenItem(fd.get(), out) != 0 || !out.isRegular ||
      out.size != size) {
    return false;
  }
  const auto digest = fileMD5OfOpen(fd.get());
  return digest && *digest == md5;
}

std::optional<DiskIdentity> cacheFileIdentity(const localfs::HeldRoot& root,
                                              const std::string& cachePath) {
  int fd = -1;
  if (localfs::openFile(root, cachePath, O_RDONLY, 0, fd) != 0) return std::nullopt;
  DiskIdentity id;
  const int e = identityOfFd(fd, id);
  ::close(fd);
  if (e != 0 || !id.known()) return std::nullopt;
  return id;
}

int32_t verifyCacheContent(const localfs::HeldRoot& root, const std::string& cachePath,
                           int64_t expectedSize, const std::string& expectedMD5,
                           const std::string& knownMD5, localfs::ItemStat* cacheStat) {
  // One descriptor, opened below the held folder, serves the look and the
  // digest: what is read is the file that was looked at, wherever the
  // folder's path leads meanwhile.
  int raw = -1;
  if (localfs::openFile(root, cachePath, O_RDONLY, 0, raw) != 0) return kQVCacheFileMiss;
  const platform::UniqueFd fd(raw);
  localfs::ItemStat st;
  if (localfs::statOpenItem(fd.get(), st) != 0 || !st.isRegular) return kQVCacheFileMiss;
  if (cacheStat) *cacheStat = st;
  if (st.size != expectedSize) return kQVDataMismatch;
  const std::string expected =
      expectedSize == 0 && expectedMD5.empty() ? std::string(kZeroSizeMD5) : expectedMD5;
  const auto actual = knownMD5.empty() ? fileMD5OfOpen(fd.get()) : std::optional(knownMD5);
  return actual && *actual == expected ? kQVSuccess : kQVDataMismatch;
}

void prepareChunkDownload(SyncContext& ctx, TransferAssistant& assistant, int64_t targetUserID,
                          const QVFileInfo& file, const std::string& cachePath,
                          const std::string& displayName, bool resume,
                          OnceCallback<void(int32_t, int32_t)> then) {
  int cacheFd = -1;
  if (const int32_t prepared = prepareCacheFile(ctx, cachePath, cacheFd); prepared != kQVSuccess) {
    then(prepared, 0);
    return;
  }
  assistant.progress().clear();
  assistant.useDownloadFile(cacheFd);
  const char* tooltip = resume ? kFileContinueDownloadingTooltip : kFileDownloadingTooltip;
  const int32_t type = resume ? kTransferResumedDownload : kTransferNewDownload;
  auto next = [&ctx, &assistant, displayName, tooltip, type,
               then = std::move(then)](int32_t code) mutable {
    if (code != kQVSuccess) {
      assistant.clearAll();
      then(code, 0);
      return;
    }
    ctx.logger.setTooltip(kTooltipProgress, tooltip, displayName);
    then(kQVSuccess, type);
  };
  if (resume) {
    ctx.db.getFileProgress(file.fileID, file.fileVersion, assistant.progress());
    DeltaTransfer::sharedTransfer().continueDownloadFile(file, cachePath, assistant,
                                                         std::move(next));
    return;
  }
  DeltaTransfer::sharedTransfer().downloadFile(targetUserID, file, cachePath, assistant,
                                               std::move(next));
}

bool cacheFolderRefused(const SyncContext& ctx) {
  std::string cache = cacheDirOf(ctx);
  while (cache.size() > 1 && cache.back() == '/') cache.pop_back();
  struct stat st {};
  // lstat: the name itself, never what a link there points to.
  if (cache.empty() || ::lstat(cache.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    cacheRefusalLogged.store(false);
    return false;
  }
  if (!cacheRefusalLogged.exchange(true)) {
    VXLogError("%@ is not a folder (a link or a file): downloads wait until the name is free",
               cache);
  }
  return true;
}

namespace {

// Opens the cache file in one checked step when that is all it takes: the
// folder is there and the name is free or holds a regular file. 0, or the
// errno value (nothing open) for anything else: the caller then takes the
// full way. A FIFO planted at the name does not hold the open up
// (localfs::openFile).
int openCacheFileDirectly(const localfs::HeldRoot& root, const std::string& cachePath, int& fd) {
  return localfs::openFile(root, cachePath, O_RDWR | O_CREAT, 0666, fd);
}

// The code of a failed step: a file system that takes no writes at all
// says so, since trying again soon cannot mend it.
int32_t failureOf(int error) { return error == EROFS ? kQVLocalDiskReadOnly : kQVFileAccessErr; }

}  // namespace

int32_t prepareCacheFile(const SyncContext& ctx, const std::string& cachePath, int& fd) {
  fd = -1;
  const localfs::HeldRoot root = syncRootOf(ctx);
  if (cacheFolderRefused(ctx)) return kQVFileAccessErr;
  const int direct = openCacheFileDirectly(root, cachePath, fd);
  if (direct == 0) return kQVSuccess;
  if (direct == EROFS) return kQVLocalDiskReadOnly;
  if (const int e = localfs::makeDirs(root, cacheDirOf(ctx)); e != 0) return failureOf(e);
  localfs::ItemStat st;
  if (localfs::statItem(root, cachePath, st) != 0) return kQVFileAccessErr;
  if (st.exists && !st.isRegular) {
    if (const int e = localfs::removeFile(root, cachePath); e != 0) return failureOf(e);
  }
  // Read as well as written: the whole-file digest reads chunks back. A
  // link planted after the check fails the open instead of being followed,
  // and anything else planted there is refused without being waited on.
  const int opened = openCacheFileDirectly(root, cachePath, fd);
  return opened == 0 ? kQVSuccess : failureOf(opened);
}

bool placedFileTimes(const localfs::HeldRoot& root, const std::string& path, int64_t& createTime,
                     int64_t& modifyTime) {
  localfs::ItemStat st;
  if (localfs::statItem(root, path, st) != 0 || !st.exists) return false;
  createTime = st.createTimeMs;
  modifyTime = st.modifyTimeMs;
  return true;
}

uint32_t maskedFileMode(uint64_t fileAttribute) {
  return static_cast<uint32_t>(fileAttribute & 0777) & ~localfs::currentUmask() & 0777;
}

int32_t checkFileStillOnServer(SyncContext& ctx, int64_t targetUserID, const QVFileInfo& file) {
  const std::string svrPath = serverPathOf(ctx, targetUserID, file.fileAbsPath);
  if (svrPath.empty()) return kQVTaskCancelled;
  QVFileInfo answer;
  const int32_t code = ctx.client.getFileInfoByAbsPathSync(targetUserID, svrPath, answer);
  if (code != kQVSuccess) return code;
  return answer.fileSyncState == 1 && answer.fileID == file.fileID ? kQVSuccess : kQVTaskCancelled;
}

int32_t checkSameContentOnServer(SyncContext& ctx, int64_t targetUserID, const QVFileInfo& file) {
  const std::string svrPath = serverPathOf(ctx, targetUserID, file.fileAbsPath);
  if (svrPath.empty()) return kQVTaskCancelled;
  QVFileInfo answer;
  const int32_t code = ctx.client.getFileInfoByAbsPathSync(targetUserID, svrPath, answer);
  if (code != kQVSuccess) return code;
  const bool same = answer.fileSyncState == 1 && answer.fileID == file.fileID &&
                    answer.fileVersion == file.fileVersion && answer.fileMD5 == file.fileMD5;
  return same ? kQVSuccess : kQVTaskCancelled;
}

void downloadIntoCache(TransferAssistant& assistant, int64_t targetUserID,
                       const QVFileInfo& fileInfo, const std::string& cachePath,
                       int32_t transferType,
                       OnceCallback<void(int32_t code, std::string md5)> done) {
  assistant.initTaskAndStart(targetUserID, fileInfo, cachePath, transferType,
                             [&assistant, done = std::move(done)](int32_t code) mutable {
                               if (code != kQVSuccess) {
                                 done(code, std::string());
                                 return;
                               }
                               // The MD5 was taken while the chunks came in.
                               assistant.whenDownloadDigestReady(std::move(done));
                             });
}

}  // namespace vx
