// The sync folder's own mark: a small hidden file directly inside the folder
// (".movari.root", mode 0600, a name the scans and pulls ignore) holding a random identifier that
// the store keeps too, per user (a table of this file's own, made when first
// used, so the store's schema version stays). A
// folder at the stored path is the user's sync folder only when it carries
// the mark with that identifier: an empty folder made at the path, the empty
// mount point of a disk that went away, or a link put in the folder's place
// is not, and the engine then treats the folder as missing instead of
// reading it as "everything was deleted" (or its content as new files).
// Device and inode numbers play no part: a disk can come back under another
// device number, and the mark, being inside the folder, moves with it.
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
// immutable folder) is still guarded: until the mark can be written, the
// engine calls verifyUnmarkedRoot at every check, which tries the mark
// again and applies the upgrade rule below.
//
// Threading: free functions and a value type without shared state; the
// store calls go through DBAccessor's own serialisation. Cheap enough for
// every check: two open() calls and one small read, no walk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vx {

class DBAccessor;

// The mark's file name inside the root folder, and the name it is written
// under before it takes that one (both ignored by scans and pulls).
inline constexpr const char* kRootMarkFileName = ".movari.root";
inline constexpr const char* kRootMarkAsideName = ".movari.root.new";

// A new random identifier (32 hex digits).
std::string newRootMarkID();

// The identifier in the mark of `root` (absolute, with or without the final
// "/", a link at that path followed); nothing when the root is not a
// folder or holds no readable mark.
std::optional<std::string> readRootMark(const std::string& root);

// Writes the mark holding `id` into `root`; the mark is replaced whole (written aside, then
// renamed). 0, or the errno of the step that failed (nothing half-written is left as the mark).
int writeRootMark(const std::string& root, const std::string& id);

// The root folder of `userID` as the store knows it, at a start: true when
// it is the user's sync folder, false when it counts as missing (no folder
// there, no mark or another identifier). A store that keeps no identifier
// yet (a store of an earlier version, or a first start) adopts the folder,
// writing a new mark and keeping its identifier, unless the store holds
// synchronised items and not one of them is in the folder: that folder is
// not the one synced before, and it counts as missing. `id` receives the
// identifier in force when the answer is true; it is empty when the folder
// passed but the mark could not be written (see verifyUnmarkedRoot).
bool verifyRootAtStart(DBAccessor& db, int64_t userID, const std::string& root, std::string& id);

// The check of a folder that passed without a mark: the same rule as a
// start with no identifier kept, at every call. True and a non-empty `id`
// once the mark is written (the store keeps it; the caller compares marks
// from then on); true and an empty `id` while the mark still cannot be
// written and the folder holds something of what was synced (or nothing
// was synced yet); false when it counts as missing. Reads the store's
// synchronised rows until the first one found on disk, so it costs more
// than a mark comparison; only an unmarked folder pays it.
bool verifyUnmarkedRoot(DBAccessor& db, int64_t userID, const std::string& root, std::string& id);

// Marks `root` as the user's sync folder anew (a folder just chosen or
// made): a new identifier, written into the folder first and then kept in
// the store. False when the mark cannot be written (the store keeps what it
// had).
bool markChosenRoot(DBAccessor& db, int64_t userID, const std::string& root);

}  // namespace vx
