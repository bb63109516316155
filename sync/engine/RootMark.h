// The sync folder's own mark: a small hidden file directly inside the folder
// (".movari.root", mode 0600, a name the scans and pulls ignore) holding a random identifier that
// the store keeps too, per user (a table of this file's own, made when first
// used, so the store's schema version stays). A
// folder at the stored path is the user's sync folder only when it carries
// the mark with that identifier: an empty folder made at the path, the empty
// mount point of a disk that went away, or a link put in the folder's place
// is not, and the engine then treats the folder as missing instead of
// reading it as "everything was deleted" (or its content as new files).
// Across starts, device and inode numbers play no part for a marked folder:
// a disk can come back under another device number, and the mark, being
// inside the folder, moves with it. (Within one pass the engine also holds
// the folder itself and compares its path with it, see HeldRoot.h.)
//
// The root's own path may be a link the user chose (a folder on another
// disk linked into the home); it is followed there and only there, as the
// scans follow it, and the folder behind it carries the mark. The mark
// decides: a link put in the folder's place later, leading to a folder
// without this mark or with another, is a missing folder. Nothing below the
// root is followed (the mark itself is opened with O_NOFOLLOW). The mark
// lives outside the cache folder, whose content the engine clears and
// which may be replaced on its own.
//
// A folder that cannot take the mark (a full disk, a read-only or
// immutable folder) is still guarded: the engine keeps the identity of the
// folder it found at the start (device, inode, birth time) and takes no
// other folder at the path for it, whatever that one holds; the mark is
// tried again with every pass (markHeldRoot) and written only into that
// folder. Once the mark is written, the mark decides again.
//
// Every check works on the folder as held (see HeldRoot.h): the mark is
// read through the held descriptor, never looked up by path again.
//
// Threading: free functions without shared state; the store calls go
// through DBAccessor's own serialisation. Cheap enough for every task: one
// openat() and one small read, no walk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/store/LocalFolderNames.h"
#include "sync/tasks/HeldRoot.h"

namespace vx {

class DBAccessor;

// The mark's file name inside the root folder, and the name it is written
// under before it takes that one (both ignored by scans and pulls, and by
// the file watcher): kRootMarkFileName and kRootMarkAsideName of
// LocalFolderNames.h.

// A new random identifier (32 hex digits).
std::string newRootMarkID();

// The identifier in the mark of `root` (absolute, with or without the final
// "/", a link at that path followed); nothing when the root is not a
// folder or holds no readable mark. readRootMarkAt reads it in the open
// folder `dirFd` (-1: nothing).
std::optional<std::string> readRootMark(const std::string& root);
std::optional<std::string> readRootMarkAt(int dirFd);

// Writes the mark holding `id` into `root` (or the open folder `dirFd`); the
// mark is replaced whole (written aside, then renamed). 0, or the errno of
// the step that failed (nothing half-written is left as the mark).
int writeRootMark(const std::string& root, const std::string& id);
int writeRootMarkAt(int dirFd, const std::string& id);

// The held root folder of `userID`, at a start: true when it is the user's
// sync folder, false when it counts as missing (nothing held, no mark or
// another identifier). A store that keeps no identifier yet (a store of an
// earlier version, or a first start) adopts the folder, writing a new mark
// and keeping its identifier, unless the store holds synchronised items
// and not one of them is in the folder: that folder is not the one synced
// before, and it counts as missing. `id` receives the identifier in force
// when the answer is true; it is empty when the folder passed but the mark
// could not be written (the caller then holds the folder by its identity
// and tries markHeldRoot later). The path form holds the folder at `root`
// first.
bool verifyRootAtStart(DBAccessor& db, int64_t userID, const localfs::HeldRoot& root,
                       std::string& id);
bool verifyRootAtStart(DBAccessor& db, int64_t userID, const std::string& root, std::string& id);

// The identifier the store keeps for `userID`'s sync folder; empty when it
// keeps none (a store of an earlier version, or a folder never marked). Only
// reads (the table is made when missing).
std::string keptRootMark(DBAccessor& db, int64_t userID);

// Marks the held folder, which passed a start without a mark: the mark
// already there is kept, else a new one is written. True with `id` set once
// the store keeps the mark; false (nothing changed) while it cannot be
// written.
bool markHeldRoot(DBAccessor& db, int64_t userID, const localfs::HeldRoot& root, std::string& id);

// Marks `root` as the user's sync folder anew (a folder just chosen or
// made): a new identifier, written into the folder first and then kept in
// the store. False when the mark cannot be written (the store keeps what it
// had).
bool markChosenRoot(DBAccessor& db, int64_t userID, const std::string& root);

}  // namespace vx
