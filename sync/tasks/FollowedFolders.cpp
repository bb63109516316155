#include "sync/tasks/FollowedFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/base/DiskIdentity.h"
#include "foundation/base/Log.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/store/DBAccessor.h"
#include "foundation/store/LocalFolderNames.h"
#include "platform/UniqueFd.h"
#include "sync/tasks/DownloadSupport.h"
#include "sync/tasks/LocalFs.h"

namespace vx {

namespace {

constexpr int kDirFlags = O_DIRECTORY | O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
// A bound on the folders looked at: a tree larger than that is not walked
// to its end (the download then goes where it went before).
constexpr size_t kMaxFolders = 200000;

// Depth first below the folder open as `dirFd` (path `dirPath`, ending in
// "/"), never through a link: the path of the folder that is `wanted`.
std::optional<std::string> findFolder(int dirFd, const std::string& dirPath,
                                      const DiskIdentity& wanted, bool top, size_t& visited) {
  // A description of its own: a dup() would share (and leave at the end)
  // the reading position of the caller's descriptor, the held sync folder's
  // included, and the next walk would list nothing.
  const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return std::nullopt;
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    ::close(listFd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
    if (top && name == kLocalCacheDir) continue;
    names.push_back(name);
  }
  ::closedir(dir);
  std::vector<std::string> later;
  for (const auto& name : names) {
    if (++visited > kMaxFolders) return std::nullopt;
    platform::UniqueFd fd(::openat(dirFd, name.c_str(), kDirFlags));
    if (fd.get() < 0) continue;
    DiskIdentity id;
    if (identityOfFd(fd.get(), id) == 0 && sameItem(wanted, id)) return dirPath + name + "/";
    later.push_back(name);
  }
  // A rename within the same folder is found above, before any deeper walk.
  for (const auto& name : later) {
    platform::UniqueFd fd(::openat(dirFd, name.c_str(), kDirFlags));
    if (fd.get() < 0) continue;
    if (auto found = findFolder(fd.get(), dirPath + name + "/", wanted, false, visited)) {
      return found;
    }
    if (visited > kMaxFolders) return std::nullopt;
  }
  return std::nullopt;
}

// The folders found lately: the files still coming down into a renamed
// folder each need it, and one walk of a large tree per file would cost
// far more than the downloads. An entry is used only while the folder it
// names still has the identity looked for; the oldest goes first.
struct FoundFolder {
  std::string rootPath;
  int64_t space = 0;
  std::string missing;
  DiskIdentity identity;
  std::string at;
};
constexpr size_t kFoundKept = 32;
std::mutex gFoundMutex;
std::deque<FoundFolder> gFound;

std::optional<std::string> foundBefore(const localfs::HeldRoot& root, int64_t space,
                                       const std::string& missing, const DiskIdentity& wanted) {
  std::string at;
  {
    std::lock_guard<std::mutex> lock(gFoundMutex);
    for (const auto& f : gFound) {
      if (f.space == space && f.rootPath == root.path() && f.missing == missing &&
          sameItem(f.identity, wanted)) {
        at = f.at;
        break;
      }
    }
  }
  if (at.empty()) return std::nullopt;
  int raw = -1;
  if (localfs::openFolder(root, at, raw) != 0) return std::nullopt;
  const platform::UniqueFd fd(raw);
  DiskIdentity id;
  if (identityOfFd(fd.get(), id) != 0 || !sameItem(wanted, id)) return std::nullopt;
  return at;
}

void keepFound(const localfs::HeldRoot& root, int64_t space, const std::string& missing,
               const DiskIdentity& identity, const std::string& at) {
  std::lock_guard<std::mutex> lock(gFoundMutex);
  std::erase_if(gFound, [&](const FoundFolder& f) {
    return f.space == space && f.rootPath == root.path() && f.missing == missing;
  });
  gFound.push_back({root.path(), space, missing, identity, at});
  if (gFound.size() > kFoundKept) gFound.pop_front();
}

}  // namespace

std::string followMovedFolders(const SyncContext& ctx, int64_t space, const std::string& path) {
  const localfs::HeldRoot root = syncRootOf(ctx);
  const std::string& rootPath = root.path();
  if (!root.held() || path.size() <= rootPath.size() || !path.starts_with(rootPath)) return path;
  // The highest folder above the item that is missing.
  std::string missing;
  for (size_t slash = path.find('/', rootPath.size()); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (slash + 1 >= path.size()) break;  // the item itself (a folder)
    const std::string folder = path.substr(0, slash + 1);
    localfs::ItemStat st;
    if (localfs::statItem(root, folder, st) != 0) return path;
    if (!st.exists) {
      missing = folder;
      break;
    }
    if (!st.isDir) return path;
  }
  if (missing.empty()) return path;
  std::vector<IdentityRow> rows;
  if (ctx.db.getIdentities(IdentityKind::Folders, space, rows) != kQVSuccess) return path;
  std::optional<DiskIdentity> kept;
  for (const auto& r : rows) {
    if (r.path == missing) kept = r.identity;
  }
  // Without a birth time the identity proves nothing (a new folder often
  // gets the inode of one just deleted).
  if (!kept || !kept->known() || kept->birthTime == 0) return path;
  if (const auto known = foundBefore(root, space, missing, *kept)) {
    VXLogDebug("%@ follows its folder to %@", path, *known);
    return *known + path.substr(missing.size());
  }
  size_t visited = 0;
  const auto found = findFolder(root.fd(), rootPath, *kept, true, visited);
  if (!found) return path;
  VXLogInfo("the folder %@ stands at %@ now: %@ follows it", missing, *found, path);
  keepFound(root, space, missing, *kept, *found);
  return *found + path.substr(missing.size());
}

void recordMadeFolder(const SyncContext& ctx, int64_t space, const std::string& dirPath) {
  int raw = -1;
  if (localfs::openFolder(syncRootOf(ctx), dirPath, raw) != 0) return;
  const platform::UniqueFd fd(raw);
  DiskIdentity id;
  if (identityOfFd(fd.get(), id) != 0 || !id.known()) return;
  (void)ctx.db.updateIdentities(IdentityKind::Folders, space, {{dirPath, keptForm(id)}}, {});
}

}  // namespace vx
