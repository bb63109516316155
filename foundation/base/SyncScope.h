// What lies outside the synchronisation scope: names that are never
// synchronised, folders left out by selective sync, and whether a local file
// still matches the index record an upload was planned from.
//
// All functions are reentrant and touch neither the store nor the network.
// The exclude lists hold lower-cased absolute folder paths ending in "/";
// they are used as given (not lower-cased again), so an entry with an
// upper-case letter matches nothing. Paths are compared up to canonical
// equivalence (composed and decomposed accents match).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "foundation/base/QVErrorCodes.h"

namespace vx {

// True when the name (one path component, never a path) is not
// synchronised: after full Unicode lower-casing it is ".ds_store",
// ".movari", ".movari.root", ".movari.root.new", "desktop.ini", "icon\r" or
// "thumbs.db", begins with "~$", begins with "~" and ends with ".tmp", or is
// ".".
bool shouldIgnore(std::string_view name);

// Prefix test against the exclude list, after lower-casing `path` only.
bool isPathExcluded(std::string_view path, const std::vector<std::string>& excludeDirs);

namespace detail {
// Reaches the record through a pointer, smart pointer or reference alike.
template <typename T>
const auto& recordOf(const T& item) {
  if constexpr (requires { *item; }) {
    return *item;
  } else {
    return item;
  }
}
}  // namespace detail

// Filters listings against selective sync: drops folder records (by
// `dirAbsPath`) and file records (by `fileAbsPath`) lying under an excluded
// folder, comparing lower-cased; survivors keep their order. Accepts records
// or (smart) pointers to them. No locking: the caller must not share the
// vectors with another thread while this runs.
template <typename DirList, typename FileList>
void filterDir(DirList& dirs, FileList& files, const std::vector<std::string>& excludeDirs) {
  if (excludeDirs.empty()) return;
  std::erase_if(dirs, [&](const auto& d) {
    return isPathExcluded(detail::recordOf(d).dirAbsPath, excludeDirs);
  });
  std::erase_if(files, [&](const auto& f) {
    return isPathExcluded(detail::recordOf(f).fileAbsPath, excludeDirs);
  });
}

// Checks that the file an upload was planned for has not changed since.
// kQVTaskCancelled (-4): gone, or size or mtime (ms since 1970, truncated)
// moved on, so the planned work is stale. kQVFileAccessErr (-3): unreadable,
// or a birth time before the epoch that we refuse to trust. kQVSuccess when
// it still matches.
[[nodiscard]] QVResult validateFileStatus(const std::string& absPath, int64_t fileSize,
                                          int64_t fileModifyTime);

// The same for the file open as `fd` (borrowed): the file itself is looked
// at, never a name; one whose last name is gone counts as gone.
[[nodiscard]] QVResult validateOpenFileStatus(int fd, int64_t fileSize, int64_t fileModifyTime);

// The same for a file record with `fileAbsPath`, `fileSize` and
// `fileModifyTime`.
template <typename FileInfo>
[[nodiscard]] QVResult validateFileStatus(const FileInfo& fileInfo) {
  return validateFileStatus(fileInfo.fileAbsPath, fileInfo.fileSize, fileInfo.fileModifyTime);
}

// Deletes the folder when nothing in it, at any depth, has a name that
// shouldIgnore() does not ignore (a subfolder counts as an entry). Returns
// kQVSuccess when it was deleted or nothing is at the path, and
// kQVFileAccessErr when an entry is not ignorable (nothing is deleted) or
// the deletion failed, or when a link stands at the path (with or without a
// trailing "/"): nothing is deleted through a link. Symlinks inside are
// never followed. Links on the way to the path are the caller's to rule out.
[[nodiscard]] QVResult delDirWithIgnoreCheck(const std::string& folderPath);

// Milliseconds since 1970 of a file time, truncated toward zero (1.9999 s
// gives 1999, -1.5 s gives -1500).
int64_t millisFromFileTime(int64_t seconds, int64_t nanoseconds);

}  // namespace vx
