#include "sync/engine/UntrustedRecords.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include "foundation/base/Log.h"
#include "foundation/base/SyncScope.h"
#include "foundation/store/DBAccessor.h"
#include "sync/tasks/LocalFs.h"

namespace vx {

namespace {

bool belowPrefix(const std::string& path, const std::string& prefix) {
  return path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

// What lies at `path` below the held folder now, looked at as the scans
// look: every link on the way, and one at the path itself, is followed
// (the rows below a link describe what it leads to). Only looked at, never
// opened. False when it cannot be looked at; a link to nothing is nothing.
bool lookBelowHeld(const localfs::HeldRoot& root, const std::string& path, localfs::ItemStat& out) {
  out = localfs::ItemStat{};
  if (!root.held() || !belowPrefix(path, root.path())) return false;
  std::string rel = path.substr(root.path().size());
  while (!rel.empty() && rel.back() == '/') rel.pop_back();
  if (rel.empty()) return false;
  struct stat st {};
  if (::fstatat(root.fd(), rel.c_str(), &st, 0) != 0) return errno == ENOENT || errno == ENOTDIR;
  out.exists = true;
  out.isDir = S_ISDIR(st.st_mode);
  out.isRegular = S_ISREG(st.st_mode);
  out.size = static_cast<int64_t>(st.st_size);
  out.modifyTimeMs = millisFromFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return true;
}

// Whether `path` is reached through a link (one on the way, or at the name
// itself): nothing is ever written there, so the merge cannot keep a local
// file aside as a conflict copy. Only looked at, never opened.
bool reachedThroughLink(const localfs::HeldRoot& root, const std::string& path) {
  localfs::ItemStat st;
  const int e = localfs::statItem(root, path, st);
  return e == ELOOP || e == ENOTDIR || (e == 0 && st.isSymlink);
}

}  // namespace

void UntrustedRecords::distrust(const std::string& prefix, const std::vector<int64_t>& spaces) {
  auto it = std::find_if(pending_.begin(), pending_.end(),
                         [&](const Pending& p) { return p.prefix == prefix; });
  if (it == pending_.end()) {
    pending_.push_back({prefix, {}});
    it = std::prev(pending_.end());
  }
  it->spaces.insert(spaces.begin(), spaces.end());
}

bool UntrustedRecords::distrusts(const std::string& prefix) const {
  return std::any_of(pending_.begin(), pending_.end(),
                     [&](const Pending& p) { return p.prefix == prefix; });
}

std::vector<int64_t> UntrustedRecords::spacesToPull() const {
  std::set<int64_t> all;
  for (const auto& p : pending_) all.insert(p.spaces.begin(), p.spaces.end());
  return {all.begin(), all.end()};
}

std::vector<std::string> UntrustedRecords::waiting() const {
  std::vector<std::string> out;
  for (const auto& p : pending_) out.push_back(p.prefix);
  return out;
}

void UntrustedRecords::mergeIntoPull(DBAccessor& db, const localfs::HeldRoot& root, int64_t space,
                                     const std::vector<QVDirInfo>& svrFolders,
                                     const std::vector<QVFileInfo>& svrFiles,
                                     std::vector<QVDirInfo>& dbFolders,
                                     std::vector<QVFileInfo>& dbFiles) const {
  std::vector<std::string> prefixes;
  for (const auto& p : pending_) {
    if (p.spaces.count(space)) prefixes.push_back(p.prefix);
  }
  if (prefixes.empty()) return;
  auto distrusted = [&](const std::string& path) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const std::string& p) { return belowPrefix(path, p); });
  };
  std::unordered_set<int64_t> folderIDs;
  for (const auto& d : svrFolders) folderIDs.insert(d.dirID);
  std::unordered_map<int64_t, const QVFileInfo*> svrFileByID;
  for (const auto& f : svrFiles) svrFileByID.emplace(f.fileID, &f);

  std::vector<QVDirInfo> forgottenFolders;
  std::vector<QVFileInfo> forgottenFiles;
  std::erase_if(dbFolders, [&](const QVDirInfo& d) {
    if (d.dirSyncState != 0 || d.dirID <= 0 || !distrusted(d.dirAbsPath)) return false;
    localfs::ItemStat st;
    // What cannot be looked at counts as there: it is taken as synced.
    const bool there = !lookBelowHeld(root, d.dirAbsPath, st) || (st.exists && st.isDir);
    if (folderIDs.count(d.dirID) && there) return false;
    forgottenFolders.push_back(d);
    return true;
  });
  std::vector<QVFileInfo> advancedFiles;
  std::erase_if(dbFiles, [&](QVFileInfo& f) {
    if (f.fileSyncState != 0 || f.fileID <= 0 || !distrusted(f.fileAbsPath)) return false;
    localfs::ItemStat st;
    const bool looked = lookBelowHeld(root, f.fileAbsPath, st);
    const bool unchanged = !looked || (st.exists && st.isRegular && st.size == f.fileSize &&
                                       st.modifyTimeMs == f.fileModifyTime);
    const auto svr = svrFileByID.find(f.fileID);
    if (svr == svrFileByID.end()) {
      forgottenFiles.push_back(f);
      return true;
    }
    if (unchanged) return false;
    if (st.exists && st.isRegular && reachedThroughLink(root, f.fileAbsPath)) {
      // Behind a link no conflict copy can be kept and nothing fetched can
      // be placed: the local file goes up as the next version of the
      // service's file, which keeps the one it replaces in its history.
      // The row stays synchronised, at the service's version when that
      // moved on, with the sizes and times it had: the next local scan
      // sees the file changed and the upload reads it (once).
      const QVFileInfo& s = *svr->second;
      if (s.fileVersion != f.fileVersion || s.fileMD5 != f.fileMD5) {
        f.fileVersion = s.fileVersion;
        f.fileMD5 = s.fileMD5;
        advancedFiles.push_back(f);
      }
      return false;
    }
    forgottenFiles.push_back(f);
    return true;
  });
  for (const auto& f : advancedFiles) (void)db.updateModifyFile(f);
  if (forgottenFolders.empty() && forgottenFiles.empty()) return;
  VXLogInfo(
      "merging rows not trusted as synced in space %lld: %lld folders and %lld files are "
      "fetched anew or go up as new",
      static_cast<long long>(space), static_cast<long long>(forgottenFolders.size()),
      static_cast<long long>(forgottenFiles.size()));
  (void)db.forgetSyncedRows(forgottenFiles, forgottenFolders);
}

std::vector<std::string> UntrustedRecords::pulled(const std::vector<int64_t>& spaces) {
  std::vector<std::string> merged;
  for (auto& p : pending_) {
    for (int64_t s : spaces) p.spaces.erase(s);
    if (p.spaces.empty()) merged.push_back(p.prefix);
  }
  std::erase_if(pending_, [](const Pending& p) { return p.spaces.empty(); });
  return merged;
}

void forgetIdentitiesBelow(DBAccessor& db, int64_t space, const std::string& prefix) {
  for (IdentityKind kind : {IdentityKind::Folders, IdentityKind::Files}) {
    std::vector<IdentityRow> rows;
    (void)db.getIdentities(kind, space, rows);
    std::vector<std::string> drop;
    for (const auto& r : rows) {
      if (belowPrefix(r.path, prefix)) drop.push_back(r.path);
    }
    (void)db.updateIdentities(kind, space, {}, drop);
  }
}

}  // namespace vx
