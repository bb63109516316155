/*
 * Remembers which disk identity was last seen at each path and writes only the differences back to
 * the store. What a scan or the engine saw changes byPath_ and is entered in unsaved_ too, where
 * an empty optional marks a row to delete; what is read from the store goes into byPath_ alone.
 * saveTo() turns unsaved_ into one update and empties it.
 */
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
  // byPath_ must still hold the old memory here. With /a/ and /b/ remembered, /c/ seen and only
  // /a/ missing, /a/ is carried over, /c/ is queued for writing and /b/ for removal.
  for (const auto& [path, identity] : byPath_) {
    if (!seen.count(path)) unsaved_[path] = std::nullopt;
  }
  byPath_ = std::move(seen);
}

void FolderIdentities::put(const std::string& path, const DiskIdentity& identity) {
  const DiskIdentity kept = keptForm(identity);
  auto [it, added] = byPath_.try_emplace(path, kept);
  if (!added) {
    if (it->second == kept) return;
    it->second = kept;
  }
  unsaved_[path] = kept;
}

void FolderIdentities::loadFrom(DBAccessor& db, int64_t space) {
  if (loaded_) return;
  // Set before the read, so the read is not repeated whatever its result.
  loaded_ = true;
  std::vector<IdentityRow> rows;
  (void)db.getIdentities(kind_, space, rows);
  for (auto& r : rows) {
    // What this run's scans saw already wins over the stored rows.
    byPath_.emplace(std::move(r.path), r.identity);
  }
}

void FolderIdentities::learnFromStore(DBAccessor& db, int64_t space) {
  std::vector<IdentityRow> rows;
  (void)db.getIdentities(kind_, space, rows);
  for (auto& r : rows) {
    if (unsaved_.count(r.path)) continue;  // forgotten here, not yet saved
    byPath_.emplace(std::move(r.path), r.identity);
  }
}

void FolderIdentities::note(const std::string& path, const DiskIdentity& identity) {
  const DiskIdentity kept = keptForm(identity);
  auto [it, fresh] = byPath_.try_emplace(path, kept);
  if (!fresh && it->second == kept) return;
  it->second = kept;
  unsaved_[path] = kept;
}

void FolderIdentities::forget(const std::string& path) {
  // Replaces a pending write of the same path, so put() followed by forget() saves a removal.
  if (byPath_.erase(path) > 0 || unsaved_.count(path) > 0) unsaved_[path] = std::nullopt;
}

void FolderIdentities::saveTo(DBAccessor& db, int64_t space, bool deferred) {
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
  (void)db.updateIdentities(kind_, space, put, drop, deferred);
}

void FileIdentities::rememberFiles(std::unordered_map<std::string, DiskIdentity> seen,
                                   const std::vector<std::string>& rows,
                                   const std::vector<std::string>& keep) {
  // A kept path is a row's path, so remember() keeps its old identity once
  // the scan's is taken out.
  for (const auto& path : keep) seen.erase(path);
  // A kept path that had no identity before gets none now: the scan's is gone and there is no old
  // one to carry over.
  remember(std::move(seen), rows);
}

}  // namespace vx
