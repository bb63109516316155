// The lasting id of a file system: one that stays the same when its disk is
// unplugged and plugged in again, attached on another loop device, found
// in another order at boot or mounted again through FUSE, and differs for
// another disk (a disk formatted anew included).
//
// Where it comes from:
//  - ext2/3/4 and btrfs: statfs f_fsid, which these derive from their UUID
//    (btrfs mixes in the subvolume, so every subvolume and snapshot has its
//    own);
//  - any other file system on a block device (xfs, vfat, exfat, NTFS
//    through ntfs3 or ntfs-3g, ...): the UUID of that device's file system,
//    read from /dev/disk/by-uuid, else by probing the device with libblkid
//    (which needs read access to it). f_fsid is not used there: xfs, vfat,
//    exfat and f2fs derive it from the device number, FUSE reports 0.
//  - anything else (FUSE file systems without a block device such as
//    bindfs or sshfs, network file systems, tmpfs, overlayfs): none.
// None (0) is also the answer when nothing could be read; a caller must
// then take the file system as unknown, never as another one.
//
// A value is a 64-bit hash; it is only compared for equality with another
// value from this function.
//
// Thread-safe. The look-up behind a block device is made once per mounted
// file system and remembered until the mount table of this process
// changes; the rest costs one statfs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vx::platform {

// The lasting id of the file system `fd` (any descriptor, O_PATH included)
// lies on; 0 where none is known.
uint64_t lastingFileSystemIdOf(int fd);

// The parts of the pure work, for tests.
namespace volume_detail {

// One line of /proc/self/mountinfo: its device ("major:minor") and mount
// source, with the kernel's octal escapes ("\040") undone. False for a line
// that is not in that form.
bool parseMountInfoLine(std::string_view line, uint64_t& major, uint64_t& minor,
                        std::string& source);

// A name of /dev/disk/by-uuid with udev's escapes ("\x2f") undone.
std::string unescapeUdevName(std::string_view name);

// The lasting id of a file system by its UUID text (compared without
// letter case); never 0.
uint64_t idOfUuid(std::string_view uuid);

}  // namespace volume_detail

}  // namespace vx::platform
