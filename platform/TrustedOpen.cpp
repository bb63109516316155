/*
 * Opens an entry relative to a folder descriptor and checks kind, owner and mode on the opened
 * descriptor, stopping at the first check that fails.
 */
#include "platform/TrustedOpen.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace vx::platform {

UniqueFd openTrustedEntry(int dirFd, const std::string& name, TrustedKind kind, bool rootMayOwn,
                          TrustRefusal& refusal) {
  const bool folder = kind == TrustedKind::kFolder;
  const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (folder ? O_DIRECTORY : O_NONBLOCK);
  UniqueFd fd(::openat(dirFd, name.c_str(), flags));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    refusal = TrustRefusal::kCantOpen;
    return UniqueFd();  // errno survives the close
  }
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    refusal = TrustRefusal::kWrongKind;
  } else if (st.st_uid != ::geteuid() && !(rootMayOwn && st.st_uid == 0)) {
    // Root's ownership passes only with rootMayOwn; the effective user's own entries pass
    // regardless.
    refusal = TrustRefusal::kOtherOwner;
  } else if ((st.st_mode & 022) != 0) {
    // The octal mask 022 covers the group and other write bits: 0644 passes, 0664 leaves 020 and
    // is refused.
    refusal = TrustRefusal::kWritableByOthers;
  } else {
    refusal = TrustRefusal::kNone;
    return fd;
  }
  // Callers tell a refused entry from a missing one by errno.
  errno = EPERM;
  return UniqueFd();
}

}  // namespace vx::platform
