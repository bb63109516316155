#include "sync/tasks/KeptOpenFiles.h"

#include <cerrno>

#include "foundation/base/Log.h"
#include "foundation/dispatch/Clock.h"
#include "sync/tasks/DownloadSupport.h"
#include "sync/tasks/SyncContext.h"

namespace vx {

void KeptOpenFiles::add(KeptOpenFile file) {
  std::lock_guard lock(mutex_);
  files_.push_back(std::move(file));
}

size_t KeptOpenFiles::size() const {
  std::lock_guard lock(mutex_);
  return files_.size();
}

size_t KeptOpenFiles::lookAgainIfDue(SyncContext& ctx) {
  std::vector<KeptOpenFile> looking;
  {
    std::lock_guard lock(mutex_);
    if (files_.empty()) return 0;
    const auto now = ctx.clock.now();
    if (lastLook_ != std::chrono::steady_clock::time_point{} && now - lastLook_ < kLookInterval) {
      return 0;
    }
    lastLook_ = now;
    looking.swap(files_);
  }
  size_t placed = 0;
  std::vector<KeptOpenFile> waiting;
  for (auto& file : looking) {
    if (!lookAt(ctx, file, placed)) waiting.push_back(std::move(file));
  }
  std::lock_guard lock(mutex_);
  // Files added during the look come after those still waiting.
  waiting.insert(waiting.end(), std::make_move_iterator(files_.begin()),
                 std::make_move_iterator(files_.end()));
  files_.swap(waiting);
  return placed;
}

bool KeptOpenFiles::lookAt(SyncContext& ctx, const KeptOpenFile& file, size_t& placed) {
  const localfs::HeldRoot root = syncRootOf(ctx);
  const int e = localfs::removeFileUnlessOpenForWriting(root, file.keptPath, file.seen);
  if (e == ETXTBSY) return false;  // the program still has it open for writing
  if (e == 0) {
    VXLogInfo("removed the replaced version of %@ from %@: no program writes into it any more",
              file.replacedPath, file.keptPath);
    return true;
  }
  if (e != ESTALE) {
    // Gone, no longer the file set aside, or no lease to be had: whatever
    // is there stays, as any kept file.
    if (e != ENOENT && e != EEXIST) {
      VXLogError(
          "kept the replaced version of %@ at %@: could not tell whether a program still "
          "writes into it (errno %d)",
          file.replacedPath, file.keptPath, e);
    }
    return true;
  }
  // Written after the new version took the name: the user's, and synced
  // like a save during the download.
  std::string movedTo;
  const int m = moveAsideUnlessOpenForWriting(
      root, file.keptPath,
      fileConflictName(file.parentDir, file.fileName, file.fileExt, conflictTimeText(ctx)),
      file.seen, movedTo);
  if (m == ETXTBSY) return false;  // opened for writing again meanwhile
  if (m != 0) {
    VXLogError(
        "could not bring the local %@, written after the new version came in, back "
        "beside it: it stays at %@ (errno %d)",
        file.replacedPath, file.keptPath, m);
    return true;
  }
  ++placed;
  VXLogInfo("kept the local %@, written after the new version came in, as %@", file.replacedPath,
            movedTo);
  return true;
}

}  // namespace vx
