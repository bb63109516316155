#include "sync/engine/FolderIdentities.h"

#include <utility>

#include "foundation/store/DBAccessor.h"

namespace vx {

void FolderIdentities::remember(std::unordered_map<std::string, DiskIdentity> seen,
                                const std::vector<std::string>& missing) {
  for (const auto& path : missing) {
    if (seen.count(path)) continue;
    if (auto it = byPath_.find(path); it != byPath_.end()) seen.emplace(path, it->second);
  }
  for (auto& [path, identity] : seen) {
    identity = keptForm(identity);
    auto it = byPath_.find(path);
    if (it == byPath_.end() || !(it->second == identity)) unsaved_[path] = identity;
  }
  for (const auto& [path, identity] : byPath_) {
    if (!seen.count(path)) unsaved_[path] = std::nullopt;
  }
  byPath_ = std::move(seen);
}

void FolderIdentities::loadFrom(DBAccessor& db, int64_t space) {
  if (loaded_) return;
  loaded_ = true;
  std::vector<IdentityRow> rows;
  (void)db.getIdentities(kind_, space, rows);
  for (auto& r : rows) {
    // What this run's scans saw already wins over the stored rows.
    byPath_.emplace(std::move(r.path), r.identity);
  }
}

void FolderIdentities::saveTo(DBAccessor& db, int64_t space) {
  if (unsaved_.empty()) return;
  std::vector<IdentityRow> put;
  std::vector<std::string> drop;
  for (auto& [path, identity] : unsaved_) {
    if (identity) {
      put.push_back({path, *identity});
    } else {
      drop.push_back(path);
    }
  }
  unsaved_.clear();
  (void)db.updateIdentities(kind_, space, put, drop);
}

bool FileIdentities::rowChangedSince(const std::string& path, int64_t fileID,
                                     int64_t version) const {
  auto it = rows_.find(path);
  return it != rows_.end() && it->second.fileID != 0 &&
         (it->second.fileID != fileID || it->second.version != version);
}

void FileIdentities::rememberFiles(std::unordered_map<std::string, DiskIdentity> seen,
                                   const std::vector<QVFileInfo>& rows,
                                   const std::vector<std::string>& keep) {
  for (const auto& path : keep) seen.erase(path);
  std::unordered_map<std::string, std::optional<Row>> rowAt;
  rowAt.reserve(rows.size());
  std::vector<std::string> paths;
  paths.reserve(rows.size());
  for (const auto& r : rows) {
    paths.push_back(r.fileAbsPath);
    // A row on its way (an upload or a download under way) says nothing
    // yet: the row noted before stays.
    rowAt.emplace(r.fileAbsPath, r.fileSyncState == 0 && r.fileID > 0
                                     ? std::optional<Row>(Row{r.fileID, r.fileVersion})
                                     : std::nullopt);
  }
  for (const auto& [path, identity] : seen) {
    auto it = rowAt.find(path);
    if (it == rowAt.end()) {
      rows_[path] = Row{};
    } else if (it->second) {
      rows_[path] = *it->second;
    }
  }
  remember(std::move(seen), paths);
  // What is no longer remembered needs no row noted.
  for (auto it = rows_.begin(); it != rows_.end();) {
    it = at(it->first) ? std::next(it) : rows_.erase(it);
  }
}

}  // namespace vx
