// What the local scans of one space last saw of each folder: its identity
// on disk (device, inode and birth time) by path. A folder renamed or moved
// here keeps that identity, so a store row missing locally whose folder now
// stands at a new path is known to be the same folder, whatever changed
// inside it meanwhile: it goes up as a rename or move of the service's
// folder, and what another device put into that folder moves along, instead
// of a new folder and a deletion that may take that content with it.
//
// Only this process's scans fill it: after a start, a folder renamed before
// the first scan is found by its shape alone (same entries below it), as
// the operation forest matches trees.
//
// An inode reused by a new folder after a deletion would look like the old
// folder; the birth time, where the file system keeps one, tells them
// apart. Taken for the old folder anyway, the service's folder is renamed
// instead of deleted, and the next scan reconciles what lies inside it:
// nothing is lost either way.
//
// Single-threaded: owned and used on the sync manager's queue.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vx {

struct FolderIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t createTime = 0;  // birth time in ms; 0 where the file system keeps none

  bool known() const { return inode != 0; }
  // The same folder: same device and inode, and the same birth time where
  // both sides know one.
  bool sameFolder(const FolderIdentity& other) const {
    return known() && device == other.device && inode == other.inode &&
           (createTime == 0 || other.createTime == 0 || createTime == other.createTime);
  }
};

class FolderIdentities {
 public:
  // The identity last seen at `path` (ending in "/"); nullptr when none.
  const FolderIdentity* at(const std::string& path) const {
    auto it = byPath_.find(path);
    return it == byPath_.end() ? nullptr : &it->second;
  }

  // Replaces what is remembered by `seen` (every folder the scan listed),
  // keeping the old identity of each path in `missing` (store rows the scan
  // did not find) that `seen` does not hold: a rename that did not reach
  // the service yet is still recognised by the next scan.
  void remember(std::unordered_map<std::string, FolderIdentity> seen,
                const std::vector<std::string>& missing) {
    for (const auto& path : missing) {
      if (seen.count(path)) continue;
      if (auto it = byPath_.find(path); it != byPath_.end()) seen.emplace(path, it->second);
    }
    byPath_ = std::move(seen);
  }

  size_t size() const { return byPath_.size(); }

 private:
  std::unordered_map<std::string, FolderIdentity> byPath_;
};

}  // namespace vx
