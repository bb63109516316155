// Path completion of a flat folder listing: every folder and file record
// names only its own identifier, its parent folder's identifier (0 for the
// top) and its name; completeListingPaths() turns that into absolute paths
// below a root folder.
//
// Parents may be listed in any order; each folder's path is built once and
// reused by everything below it, without recursion (a listing may be
// thousands of levels deep). A parent chain with a gap (a parent identifier
// that is not a listed folder) or a loop fails the whole call with a
// message naming the item.
//
// Which names may become one path component is the caller's rule. An entry
// whose name the rule refuses is dropped from the lists together with
// everything below it; the caller hears once about that entry (not about
// those dropped below it) and may collect every dropped identifier.
//
// Pure computation on the caller's lists; callable from any thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "foundation/records/QVDirInfo.h"
#include "foundation/records/QVFileInfo.h"

namespace vx {

// Identifiers of listing entries that were dropped because of their names.
struct SkippedEntries {
  std::set<int64_t> folderIDs;
  std::set<int64_t> fileIDs;
  bool empty() const { return folderIDs.empty() && fileIDs.empty(); }
};

// One caller's rule for names, and where it hears about refused ones.
struct PathCompletionRules {
  // True when `name` may become one path component; `atTop` when the entry
  // sits directly below the root. Files are judged by fileFullName().
  // Required.
  bool (*acceptName)(const std::string& name, bool atTop) = nullptr;
  // Called for each folder and each file whose own name was refused,
  // during the call, e.g. to log it. May be null.
  void (*folderRefused)(int64_t dirID) = nullptr;
  void (*fileRefused)(int64_t fileID) = nullptr;
};

// Fills dirAbsPath ("<parent's path><name>/") of every folder and
// fileAbsPath ("<folder's path><full name>") of every file, `rootDir`
// standing for parent 0 (it should end with "/"). `files` may be null
// (folders only). True when every kept entry got its path: entries with
// refused names are removed from the lists (the others keep their order)
// and added to `skipped` when given; they do not make the call fail. False
// at the first entry whose parent chain is broken or loops: `errorMsg` then
// holds the message, the lists are not shortened, their records may be
// partly completed and `skipped` partly filled (none of it to be used).
// `errorMsg` is left alone on success.
[[nodiscard]] bool completeListingPaths(const std::string& rootDir, std::vector<QVDirInfo>& folders,
                                        std::vector<QVFileInfo>* files,
                                        const PathCompletionRules& rules, std::string& errorMsg,
                                        SkippedEntries* skipped = nullptr);

}  // namespace vx
