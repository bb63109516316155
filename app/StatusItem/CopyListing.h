// The two halves of copying a folder into the root folder: first the whole
// tree is listed and judged, then exactly what was listed is copied.
//
// Listing never follows a link: links, pipes, sockets and devices are left
// out (counted), only regular files and folders are kept. Every folder
// entered, mount points included, is compared by device and inode with a
// set of folders the copy must never reach (the root folder and every
// folder above it): meeting one refuses the whole tree before anything is
// written. Copying then takes only the listed entries, each opened without
// following links and checked to be the file or folder that was listed, so
// whatever appears in the source meanwhile (the copy itself seen through
// some view of the root, say) is not copied.
//
// Other programs keep working in the source meanwhile: an entry that goes
// away between the listing's read of its folder and its own look is simply
// not listed, and a listed entry that is gone by its turn is left out of
// the copy and named (`gone`), so a folder where temporary files come and
// go still copies. A file is copied up to the size it had when it was
// opened: one that keeps growing never holds the copy.
//
// Threading: plain functions on open descriptors, for one thread at a
// time per tree. Descriptors passed in are borrowed, never closed. What
// failure leaves behind: a listing writes nothing; a copy that fails midway
// leaves the entries it already wrote (the caller builds the copy where
// nobody looks and removes it on failure, see sync/tasks/CopyStaging.h).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace vx {

// A file or folder as the kernel knows it, whatever path led to it.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

inline FileId idOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

inline bool containsId(const std::vector<FileId>& ids, const FileId& id) {
  for (const FileId& each : ids) {
    if (each == id) return true;
  }
  return false;
}

// One entry of a listed tree; `entries` only for a folder.
struct ListedEntry {
  std::string name;
  FileId id;
  bool folder = false;
  std::vector<ListedEntry> entries;
};

// An error of a listing of its own (errno values are positive): a folder
// of the tree is one of the folders the copy must never reach.
inline constexpr int kListingMetForbidden = -1;

// The identities of the open folder `fd` and of every folder above it, up
// to "/", each found through ".." of the one below: the physical place,
// not a path's text. Empty when the first one cannot be read.
std::vector<FileId> folderAndAbove(int fd);

// Lists the open folder `folder` (its entries go into `into.entries`) and
// everything below it. `pathRoom` is how many bytes the relative paths
// below it may take: a longer path gives ENAMETOOLONG, which also bounds a
// walk through a view of the file system that holds itself. Returns 0, an
// errno value or kListingMetForbidden; `leftOut` counts links and special
// files not listed.
int listTree(int folder, const std::vector<FileId>& forbidden, size_t pathRoom, ListedEntry& into,
             size_t& leftOut);

// What a copy left out on the way.
struct CopySkips {
  size_t leftOut = 0;  // links and special files, or entries that became one
  // Listed entries no longer there by their turn, as paths relative to the
  // copied folder ("sub/tmp1").
  std::vector<std::string> gone;
};

// Copies the entries listed in `listed` from the open folder `from` into
// the open folder `to`; `prefix` ("" or "sub/") goes before the names kept
// in `skips.gone`. A listed entry that is no longer the same file or
// folder (or has become a link or a socket) is counted in
// `skips.leftOut`; one that is gone is named in `skips.gone`. Never
// overwrites. Returns 0 or an errno value.
int copyListed(int from, int to, const ListedEntry& listed, const std::string& prefix,
               CopySkips& skips);

// Writes what the open file `in` holds, up to `st.st_size` (its size when
// it was opened: a file another program keeps extending is not followed),
// into the new file `name` of the open folder `dir`, with the permission
// bits of `st`; 0 or an errno value. Never overwrites: the name must not
// exist.
int copyFile(int in, int dir, const char* name, const struct stat& st);

// The permission bits a copied folder is made with: the source's, always
// open to its owner so it can be filled (the user's umask still applies).
inline mode_t folderMode(const struct stat& st) { return (st.st_mode & 0777) | 0700; }

}  // namespace vx
