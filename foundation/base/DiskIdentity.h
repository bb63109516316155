// Which folder or file on disk an item is, whatever its name, its content
// or its times: the one identity every part of the engine keeps and
// compares (the held sync folder, the scans, the pairing of renames, the
// store).
//
// It is made of
//  - the file system's own id (statfs f_fsid; most disk file systems derive
//    it from their UUID, so another disk, or a disk formatted anew, has
//    another id even on the same device number),
//  - the device number, which tells file systems apart within one run only:
//    it may change across a reboot or a replug, so it is never what a kept
//    identity is compared by when both sides know the file system's id,
//  - the inode,
//  - the birth time in milliseconds, where the file system keeps one (0
//    otherwise).
//
// An inode freed by a deletion is soon given to the next new item, so the
// same file system and inode alone never prove the same item: the birth
// time does, where both sides know it. Without it sameness cannot be told
// (CannotTell) and the caller decides what that costs; a different file
// system, inode or birth time always tells another item.
//
// A plain value; reading one (identityOf*) touches only the item asked for.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace vx {

struct DiskIdentity {
  uint64_t fsid = 0;    // the file system's id; 0 where not known
  uint64_t device = 0;  // st_dev, for this run only; 0 where not known
  uint64_t inode = 0;   // 0: nothing known
  int64_t birthTime = 0;

  bool known() const { return inode != 0; }
  bool operator==(const DiskIdentity&) const = default;
};

enum class Sameness { Same, Different, CannotTell };

// Whether `a` and `b` are one item (see above). The file systems are
// compared by their ids where both sides know them, else by device numbers
// where both know those; where neither can be compared nothing is told.
Sameness compareIdentities(const DiskIdentity& a, const DiskIdentity& b);

// Proven the same item / proven another item.
inline bool sameItem(const DiskIdentity& a, const DiskIdentity& b) {
  return compareIdentities(a, b) == Sameness::Same;
}
inline bool otherItem(const DiskIdentity& a, const DiskIdentity& b) {
  return compareIdentities(a, b) == Sameness::Different;
}

// What of `id` outlives the run: without the device number where the file
// system's id is known (the number may change across a reboot or a
// replug; the id does not).
DiskIdentity keptForm(DiskIdentity id);

// The device number statx reports, as st_dev would.
uint64_t deviceOf(const struct statx& st);
// The identity statx read; `fsid` is the file system's id (0: unknown).
DiskIdentity identityFromStatx(const struct statx& st, uint64_t fsid);
// The id of the file system `fd` lies on, 0 when it cannot be read.
uint64_t fileSystemIdOf(int fd);
// The identity of the item open as `fd` (any kind of descriptor, O_PATH
// included). 0 or an errno value.
int identityOfFd(int fd, DiskIdentity& out);

}  // namespace vx
