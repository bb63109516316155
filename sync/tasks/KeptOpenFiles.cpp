#include "sync/tasks/KeptOpenFiles.h"

#include <cerrno>

#include "foundation/base/Log.h"
#include "foundation/base/PathUtils.h"
#include "foundation/dispatch/Clock.h"
#include "foundation/store/DBAccessor.h"
#include "sync/tasks/DownloadSupport.h"
#include "sync/tasks/SyncContext.h"

namespace vx {

namespace {

KeptOpenFileRow rowOf(const KeptOpenFile& f, const std::string& cacheDir,
                      const std::string& rootDir) {
  KeptOpenFileRow r;
  r.targetUserID = f.targetUserID;
  r.keptPath = f.keptPath.substr(cacheDir.size());
  r.filePath = f.replacedPath.substr(rootDir.size());
  r.fileName = f.fileName;
  r.fileExt = f.fileExt;
  // Which file it is, in the form that outlives a reboot or a replug (the
  // device number may change; the file system's lasting id does not).
  const DiskIdentity kept = keptForm(f.seen.identity);
  r.volume = kept.volume;
  r.device = kept.device;
  r.inode = kept.inode;
  r.birthTime = kept.birthTime;
  r.type = f.seen.type;
  r.size = f.seen.size;
  r.modifyTimeNs = f.seen.modifyTimeNs;
  r.changeTimeNs = f.seen.changeTimeNs;
  return r;
}

localfs::ItemState identityOf(const KeptOpenFileRow& r) {
  localfs::ItemState id;
  // A device number an older version kept may be another disk's by now.
  id.identity.volume = r.volume;
  id.identity.inode = r.inode;
  id.identity.birthTime = r.birthTime;
  id.type = r.type;
  id.size = r.size;
  id.modifyTimeNs = r.modifyTimeNs;
  id.changeTimeNs = r.changeTimeNs;
  return id;
}

}  // namespace

void KeptOpenFiles::add(SyncContext& ctx, const KeptOpenFile& file) {
  const std::string cacheDir = cacheDirOf(ctx);
  const std::string rootDir = ctx.sources.rootPath();
  if (cacheDir.empty() || rootDir.empty() || file.keptPath.size() <= cacheDir.size() ||
      !file.keptPath.starts_with(cacheDir) || file.replacedPath.size() <= rootDir.size() ||
      !file.replacedPath.starts_with(rootDir)) {
    VXLogError("the replaced version of %@ kept at %@ lies outside the sync folder: not listed",
               file.replacedPath, file.keptPath);
    return;
  }
  KeptOpenFileRow row = rowOf(file, cacheDir, rootDir);
  std::lock_guard lock(mutex_);
  // Written down before anything else sees it: should the program end
  // now, the file is looked at again at the next start.
  if (ctx.db.addKeptOpenFile(row) != kQVSuccess) {
    VXLogError("could not note the replaced version of %@ kept at %@", file.replacedPath,
               file.keptPath);
  }
  if (loadedFor_ != ctx.db.curUserID()) return;  // read with the others at the next look
  std::erase_if(files_, [&](const KeptOpenFileRow& f) { return f.keptPath == row.keptPath; });
  files_.push_back(std::move(row));
}

size_t KeptOpenFiles::size() const {
  std::lock_guard lock(mutex_);
  return files_.size();
}

void KeptOpenFiles::loadFor(SyncContext& ctx) {
  const int64_t user = ctx.db.curUserID();
  if (user == loadedFor_) return;
  files_.clear();
  loadedFor_ = user;
  if (user == 0) return;
  (void)ctx.db.getKeptOpenFiles(files_);
  if (!files_.empty()) {
    VXLogInfo("%lld replaced files are kept for programs that may still write into them",
              static_cast<long long>(files_.size()));
  }
}

size_t KeptOpenFiles::lookAgainIfDue(SyncContext& ctx) {
  std::vector<KeptOpenFileRow> looking;
  {
    std::lock_guard lock(mutex_);
    loadFor(ctx);
    if (files_.empty()) return 0;
    const auto now = ctx.clock.now();
    if (lastLook_ != std::chrono::steady_clock::time_point{} && now - lastLook_ < kLookInterval) {
      return 0;
    }
    lastLook_ = now;
    looking.swap(files_);
  }
  // The folder this pass checked, and only while it is still at its path:
  // the kept files are named relative to it, and a missing folder says
  // nothing about them.
  const localfs::HeldRoot root = syncRootOf(ctx);
  const std::string cacheDir = cacheDirOf(ctx);
  const bool canLook =
      root.held() && root.stillAtPath() && !cacheDir.empty() && cacheDir.starts_with(root.path());
  size_t placed = 0;
  std::vector<KeptOpenFileRow> waiting;
  for (auto& file : looking) {
    if (canLook && lookAt(ctx, root, cacheDir, file, placed)) {
      (void)ctx.db.removeKeptOpenFile(file.keptPath);
    } else {
      waiting.push_back(std::move(file));
    }
  }
  std::lock_guard lock(mutex_);
  // Files added during the look come after those still waiting.
  waiting.insert(waiting.end(), std::make_move_iterator(files_.begin()),
                 std::make_move_iterator(files_.end()));
  files_.swap(waiting);
  return placed;
}

bool KeptOpenFiles::lookAt(SyncContext& ctx, const localfs::HeldRoot& root,
                           const std::string& cacheDir, const KeptOpenFileRow& file,
                           size_t& placed) {
  const std::string keptPath = cacheDir + file.keptPath;
  const std::string replacedPath = root.path() + file.filePath;
  const localfs::ItemState seen = identityOf(file);
  const int e = localfs::removeFileUnlessOpenForWriting(root, keptPath, seen);
  if (e == ETXTBSY) return false;  // the program still has it open for writing
  if (e == 0) {
    VXLogInfo("removed the replaced version of %@ from %@: no program writes into it any more",
              replacedPath, keptPath);
    return true;
  }
  if (e != ESTALE) {
    // Gone, no longer the file set aside, or no lease to be had: whatever
    // is there stays, as any kept file.
    if (e != ENOENT && e != EEXIST) {
      VXLogError(
          "kept the replaced version of %@ at %@: could not tell whether a program still "
          "writes into it (errno %d)",
          replacedPath, keptPath, e);
    }
    return true;
  }
  // Written after the new version took the name: the user's, and synced
  // like a save during the download.
  std::string movedTo;
  const int m =
      moveAsideUnlessOpenForWriting(root, keptPath,
                                    fileConflictName(getDirPath(replacedPath), file.fileName,
                                                     file.fileExt, conflictTimeText(ctx)),
                                    seen, movedTo);
  if (m == ETXTBSY) return false;  // opened for writing again meanwhile
  if (m != 0) {
    VXLogError(
        "could not bring the local %@, written after the new version came in, back "
        "beside it: it stays at %@ (errno %d)",
        replacedPath, keptPath, m);
    return true;
  }
  ++placed;
  VXLogInfo("kept the local %@, written after the new version came in, as %@", replacedPath,
            movedTo);
  return true;
}

}  // namespace vx
