// Which folder or file on disk an item is, whatever its name, its content
// or its times: the one identity every part of the engine keeps and
// compares (the held sync folder, the scans, the pairing of renames, the
// store).
//
// It is made of
//  - the file system's lasting id (platform/FileSystemVolume.h: derived
//    from its UUID; the same when the disk comes back under another device
//    number, another for another disk); 0 where none can be read,
//  - the device number, which tells file systems apart within one run
//    only: a disk replugged, attached on another loop device or mounted
//    again through FUSE comes back under another one. It is never kept
//    (keptForm()) and never read back from the store,
//  - the inode,
//  - the birth time in milliseconds, where the file system keeps one (0
//    otherwise).
//
// Only what survives a replug tells a kept identity from one seen now:
//  - different lasting ids, or within one run different device numbers,
//    tell another item (another disk, another btrfs subvolume);
//  - different birth times tell another item (no copy tool can keep a
//    birth time), whatever else is known;
//  - another inode tells another item on a file system known to be the
//    same (equal lasting ids, or within one run equal device numbers);
//  - the same inode and birth time prove the same item. An inode freed by
//    a deletion is soon given to the next new item, so without birth times
//    the same inode never proves it.
// Anything short of that is CannotTell, and the caller decides what that
// costs (a folder is then trusted as it was before identities were kept).
//
// A plain value; reading one (identityOf*) touches only the item asked for.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace vx {

struct DiskIdentity {
  uint64_t volume = 0;  // the file system's lasting id; 0 where not known
  uint64_t device = 0;  // st_dev, for this run only; 0 where not known
  uint64_t inode = 0;   // 0: nothing known
  int64_t birthTime = 0;

  bool known() const { return inode != 0; }
  bool operator==(const DiskIdentity&) const = default;
};

enum class Sameness { Same, Different, CannotTell };

// Whether `a` and `b` are one item (see above).
Sameness compareIdentities(const DiskIdentity& a, const DiskIdentity& b);

// Proven the same item / proven another item.
inline bool sameItem(const DiskIdentity& a, const DiskIdentity& b) {
  return compareIdentities(a, b) == Sameness::Same;
}
inline bool otherItem(const DiskIdentity& a, const DiskIdentity& b) {
  return compareIdentities(a, b) == Sameness::Different;
}

// What of `id` outlives the run: all but the device number (it may change
// across a reboot or a replug).
DiskIdentity keptForm(DiskIdentity id);

// The device number statx reports, as st_dev would.
uint64_t deviceOf(const struct statx& st);
// The identity statx read; `volume` is the file system's lasting id (0:
// unknown).
DiskIdentity identityFromStatx(const struct statx& st, uint64_t volume);
// The lasting id of the file system `fd` lies on, 0 when none is known.
uint64_t fileSystemIdOf(int fd);
// The identity of the item open as `fd` (any kind of descriptor, O_PATH
// included). 0 or an errno value.
int identityOfFd(int fd, DiskIdentity& out);

}  // namespace vx
