#include "sync/tasks/UpTaskSupport.h"

#include "foundation/base/PathUtils.h"
#include "foundation/store/DBAccessor.h"
#include "sync/tasks/SyncSourceDataManager.h"

namespace vx {

std::string pathInSpace(const std::string& rootDir, const std::string& absPath) {
  if (rootDir.empty() || absPath.size() < rootDir.size() ||
      absPath.compare(0, rootDir.size(), rootDir) != 0) {
    return absPath;
  }
  return absPath.substr(rootDir.size() - 1);
}

QVResult resolveParentDirID(SyncContext& ctx, int64_t targetUserID, const std::string& itemPath,
                            const std::string& clearFromPath, int64_t& parentID) {
  const std::string parent = getDirPath(itemPath);
  parentID = 0;
  if (parent == ctx.sources.getRootDir(targetUserID)) return kQVSuccess;
  QVDirInfo dir;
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
    if (q.userID == targetUserID) return (q.maxQuota - q.currentQuota) * 1024;
  }
  return std::nullopt;
}

}  // namespace vx
