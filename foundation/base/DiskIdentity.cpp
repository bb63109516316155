#include "foundation/base/DiskIdentity.h"

#include <fcntl.h>

#include <cerrno>

#include "foundation/base/FileBirthTime.h"
#include "platform/FileSystemVolume.h"

namespace vx {

Sameness compareIdentities(const DiskIdentity& a, const DiskIdentity& b) {
  if (!a.known() || !b.known()) return Sameness::CannotTell;
  const bool bothVolumes = a.volume != 0 && b.volume != 0;
  const bool bothDevices = a.device != 0 && b.device != 0;
  if (bothVolumes && a.volume != b.volume) return Sameness::Different;
  if (bothDevices && a.device != b.device) return Sameness::Different;
  if (a.birthTime != 0 && b.birthTime != 0 && a.birthTime != b.birthTime) {
    return Sameness::Different;
  }
  // Another inode tells another item only on a file system known to be the
  // same: elsewhere it may be a number a FUSE file system hands out anew
  // at each mount.
  if (a.inode != b.inode) {
    return bothVolumes || bothDevices ? Sameness::Different : Sameness::CannotTell;
  }
  return a.birthTime != 0 && b.birthTime != 0 ? Sameness::Same : Sameness::CannotTell;
}

DiskIdentity keptForm(DiskIdentity id) {
  id.device = 0;
  return id;
}

uint64_t deviceOf(const struct statx& st) {
  return (static_cast<uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
}

DiskIdentity identityFromStatx(const struct statx& st, uint64_t volume) {
  DiskIdentity id;
  id.volume = volume;
  id.device = deviceOf(st);
  id.inode = st.stx_ino;
  id.birthTime = birthTimeMillis(st);
  return id;
}

uint64_t fileSystemIdOf(int fd) { return platform::lastingFileSystemIdOf(fd); }

int identityOfFd(int fd, DiskIdentity& out) {
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0) return errno;
  out = identityFromStatx(st, fileSystemIdOf(fd));
  return 0;
}

}  // namespace vx
