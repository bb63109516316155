// File-system operations of the download tasks that never reach outside the
// sync root and never write through a symbolic link planted inside it.
//
// Every path is absolute and must lie below `root` (the sync folder as the
// pass holds it, see HeldRoot.h); the part below the root's path is split
// into components, each checked with the path-safety rules, and walked from
// the held folder's descriptor, never from the path: whatever the root's
// path leads to meanwhile is not touched. The walk refuses every symbolic
// link (O_NOFOLLOW, or the kernel's RESOLVE_NO_SYMLINKS), so a component
// that is a link stops it (ELOOP or ENOTDIR) instead of being followed. The
// last component is acted on relative to its checked parent (renameat2,
// unlinkat, openat with O_NOFOLLOW), so a link there is renamed or removed
// as a link, never followed. A root that holds nothing fails every call
// with ENOENT.
//
// Results are 0 or an errno value. Reentrant; callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/base/DiskIdentity.h"
#include "sync/tasks/HeldRoot.h"

namespace vx::localfs {

struct ItemStat {
  bool exists = false;
  bool isDir = false;
  bool isRegular = false;
  bool isSymlink = false;
  int64_t size = 0;
  int64_t modifyTimeMs = 0;  // seconds * 1000, truncated
  int64_t createTimeMs = 0;  // birth time; 0 where the file system keeps none
};

// Reads the item at `path` without following a link at any level. A missing
// item gives 0 with exists false; a folder on the way that is a link gives
// ELOOP/ENOTDIR.
int statItem(const HeldRoot& root, const std::string& path, ItemStat& out);
// The same for the item open as `fd` (borrowed). 0 or an errno value.
int statOpenItem(int fd, ItemStat& out);

// Creates the folder `dirPath` with every missing folder above it (mode
// 0777 & ~umask). An existing non-folder or link on the way fails.
int makeDirs(const HeldRoot& root, const std::string& dirPath);

// Renames `from` to `to` unless something exists at `to` (EEXIST then).
// Across file systems a regular file is copied and the source removed; a
// folder then fails with EXDEV. The target's parent must exist.
int renameNoReplace(const HeldRoot& root, const std::string& from, const std::string& to);

// As renameNoReplace, but only ever a rename: the item keeps its inode, so
// a descriptor anyone holds on it follows it to the new name. Across file
// systems nothing is copied (EXDEV).
int renameSameItem(const HeldRoot& root, const std::string& from, const std::string& to);

// Renames the non-folder `from` to `to`, replacing a non-folder there (a
// link there is replaced as a link). The target's parent must exist.
int renameReplacing(const HeldRoot& root, const std::string& from, const std::string& to);

// Copies the regular file `from` to a new file `to` (EEXIST when taken).
int copyFileNoReplace(const HeldRoot& root, const std::string& from, const std::string& to);

// Removes one non-folder item (a link is removed as a link).
int removeFile(const HeldRoot& root, const std::string& path);

// Removes a folder with everything in it, links removed as links.
int removeTree(const HeldRoot& root, const std::string& dirPath);

// Which item a listing saw and how it was then (read without following a
// link): what a later removal compares against, so that it removes only
// what was looked at.
struct ItemState {
  // Device and inode as a listing reads them; a kept look (see
  // HeldItem::keptIdentity()) also knows the file system's lasting id and the birth
  // time, and the checks below then compare by those.
  DiskIdentity identity;
  uint32_t type = 0;  // the S_IFMT bits
  int64_t size = 0;
  int64_t modifyTimeNs = 0;
  int64_t changeTimeNs = 0;

  // The same item (identity, type); for a non-folder also unchanged
  // since (size, modification and change times). A folder's times move
  // whenever what it holds does, so only its identity counts.
  bool sameAs(const ItemState& other) const;
};

// A hold on one item by its inode (an O_PATH descriptor, taken without
// following a link): the item can be looked at again wherever it is renamed
// to, whoever writes into it meanwhile, and even after its last name is
// gone. Holding it reads and changes nothing. Move-only; the descriptor is
// closed by the destructor. Not for concurrent use of one object.
class HeldItem {
 public:
  HeldItem() = default;
  ~HeldItem();
  HeldItem(HeldItem&& other) noexcept;
  HeldItem& operator=(HeldItem&& other) noexcept;
  HeldItem(const HeldItem&) = delete;
  HeldItem& operator=(const HeldItem&) = delete;

  // Holds the item at `path` (a link there is held as the link), letting go
  // of any item held before. 0 or an errno value (nothing held then).
  int hold(const HeldRoot& root, const std::string& path);
  // How the held item is now. 0, or an errno value (EBADF: nothing held).
  int look(ItemState& out) const;
  // Adds to `state` (a look of this item) the file system's lasting id and the
  // birth time, so that it still names the item after a reboot or a
  // replug numbered the disk anew. 0, or an errno value (`state` as it was).
  int keptIdentity(ItemState& state) const;
  // The MD5 of what the held regular file holds now, read through a fresh
  // read-only descriptor of that very inode (the kernel's link to the held
  // descriptor, never the item's name), so the file is read wherever it
  // was renamed to. 0, or an errno value (EINVAL: not a regular file; the
  // digest is then empty).
  int contentMD5(std::string& out) const;

 private:
  int fd_ = -1;
};

// Removes the regular file at `path` only when it is still the item `seen`
// (ItemState::sameAs) and no process has it open for writing: a program
// that opened it before may still write through that descriptor, and its
// write would end in a file without a name. The kernel tells: it refuses a
// read lease on a file that is open for writing anywhere. The lease is
// taken on a fresh read-only descriptor, held while the file is looked at
// once more, and let go before the name is removed; a program opening the
// file for writing meanwhile is held back by it and keeps the file too.
// Where `seen` knows the file system's id or the birth time, the file is
// compared by those as well (and an identity that cannot be read keeps it).
// Whatever stops the check keeps the file: 0 only when it was removed;
// ETXTBSY: open for writing somewhere; ESTALE: the same file, but written
// since `seen`; EEXIST: another item holds the name; another errno: the
// lease could not be taken (a file of another owner, a file system without
// leases, leases switched off) or the removal failed.
int removeFileUnlessOpenForWriting(const HeldRoot& root, const std::string& path,
                                   const ItemState& seen);

// Renames the regular file `from` to `to` (no replacing, only ever a
// rename: the file keeps its inode) only when it is still the item `seen`
// (the same device and inode, or file system id, inode and birth time as
// far as `seen` knows them; what it holds may have changed since) and no
// process has it open for writing. The kernel tells as for
// removeFileUnlessOpenForWriting(): the read lease, taken on a fresh
// read-only descriptor, is held across the look and the rename, so no
// program can open the file for writing in between. `now` receives how the
// file is once renamed. Whatever stops the check leaves the file where it
// is: 0 only when it was renamed; ETXTBSY: open for writing somewhere;
// ESTALE: another item holds the name `from`; EEXIST: `to` is taken;
// EXDEV: `to` lies on another file system; another errno: the lease could
// not be taken (see above) or the rename failed. The parent of `to` must
// exist.
int renameUnlessOpenForWriting(const HeldRoot& root, const std::string& from, const std::string& to,
                               const ItemState& seen, ItemState& now);

// One item below a listed folder: its path relative to that folder
// ("sub/f.txt", no trailing "/"), whether it is a folder (not a link), and
// how it was when listed.
struct TreeEntry {
  std::string path;
  bool isDir = false;
  ItemState identity;
};

// Every item below the folder, at every depth, parents before what they
// hold (links are not followed); `self`, when given, receives the folder's
// own identity. ENOENT when the folder is missing; on another error
// `entries` holds what was listed before it.
int listTree(const HeldRoot& root, const std::string& dirPath, std::vector<TreeEntry>& entries,
             ItemState* self = nullptr);

// Removes what a listTree() of the folder returned, and then the folder,
// and nothing else: each listed non-folder by its name, only while it is
// still the item listed (sameAs); each listed folder, when it is still
// that folder, after what it holds, with rmdir; the folder itself last,
// with rmdir, when it is still `self`. Whatever appeared meanwhile, or is
// no longer what was listed, stays with every folder above it. Links are
// removed as links, never followed.
// 0: the folder is gone (removed, or it was gone already); ENOTEMPTY:
// something that was not listed stands in the folder or in its place, and
// the folder stays, with what was listed partly removed; ENOTDIR/ELOOP: a
// folder above is no longer a folder; another errno: a removal failed (what
// was listed is then partly removed).
int removeListedTree(const HeldRoot& root, const std::string& dirPath, const ItemState& self,
                     const std::vector<TreeEntry>& entries);

// The names of every item below the folder, at every depth (links are not
// followed). ENOENT when the folder is missing.
int listTreeNames(const HeldRoot& root, const std::string& dirPath,
                  std::vector<std::string>& names);

// The names of the items directly in the folder (one level, links not
// followed). ENOENT when the folder is missing.
int listNames(const HeldRoot& root, const std::string& dirPath, std::vector<std::string>& names);

// Opens the regular file at `path` relative to the folder the checked walk
// ends on, with `flags` plus kRegularOpenFlags (`mode` for O_CREAT): a link
// at any level, the last one included, fails the open, and anything but a
// regular file at the name (a FIFO, a device) is refused without being
// waited on (see RegularFile.h). On 0 `fd` is the new descriptor, owned by
// the caller; else it is -1.
int openFile(const HeldRoot& root, const std::string& path, int flags, uint32_t mode, int& fd);

// Opens the folder `dirPath` (the root itself, or a folder below it) for
// reading its entries, with no link followed on the way or at its name. On
// 0 `fd` is the new descriptor, owned by the caller; else it is -1.
int openFolder(const HeldRoot& root, const std::string& dirPath, int& fd);

// Sets the permission bits of a regular file (never through a link).
int chmodFile(const HeldRoot& root, const std::string& path, uint32_t mode);

// The process's file-creation mask, read without changing it.
uint32_t currentUmask();

// Free bytes for an unprivileged writer on the file system holding the
// held folder; -1 when it cannot be read.
int64_t freeSpaceOf(const HeldRoot& root);

// True when the item exists (not following a final link).
bool exists(const HeldRoot& root, const std::string& path);

}  // namespace vx::localfs
