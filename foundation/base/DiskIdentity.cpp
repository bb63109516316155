#include "foundation/base/DiskIdentity.h"

#include <fcntl.h>
#include <sys/statfs.h>

#include <cerrno>
#include <cstring>

#include "foundation/base/FileBirthTime.h"

namespace vx {

Sameness compareIdentities(const DiskIdentity& a, const DiskIdentity& b) {
  if (!a.known() || !b.known()) return Sameness::CannotTell;
  if (a.fsid != 0 && b.fsid != 0) {
    if (a.fsid != b.fsid) return Sameness::Different;
  } else if (a.device != 0 && b.device != 0) {
    if (a.device != b.device) return Sameness::Different;
  } else {
    return Sameness::CannotTell;
  }
  if (a.inode != b.inode) return Sameness::Different;
  if (a.birthTime == 0 || b.birthTime == 0) return Sameness::CannotTell;
  return a.birthTime == b.birthTime ? Sameness::Same : Sameness::Different;
}

DiskIdentity keptForm(DiskIdentity id) {
  if (id.fsid != 0) id.device = 0;
  return id;
}

uint64_t deviceOf(const struct statx& st) {
  return (static_cast<uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
}

DiskIdentity identityFromStatx(const struct statx& st, uint64_t fsid) {
  DiskIdentity id;
  id.fsid = fsid;
  id.device = deviceOf(st);
  id.inode = st.stx_ino;
  id.birthTime = birthTimeMillis(st);
  return id;
}

uint64_t fileSystemIdOf(int fd) {
  struct statfs sf {};
  if (::fstatfs(fd, &sf) != 0) return 0;
  // f_fsid is two ints; the kernel fills it from the file system's UUID
  // where it has one, else from the device number.
  uint32_t halves[2] = {0, 0};
  static_assert(sizeof(sf.f_fsid) == sizeof(halves));
  std::memcpy(halves, &sf.f_fsid, sizeof(halves));
  return (static_cast<uint64_t>(halves[0]) << 32) | halves[1];
}

int identityOfFd(int fd, DiskIdentity& out) {
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0) return errno;
  out = identityFromStatx(st, fileSystemIdOf(fd));
  return 0;
}

}  // namespace vx
