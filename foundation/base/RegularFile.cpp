/*
 * Opens first and then checks the kind on the descriptor, not the path, so renaming the file in
 * between cannot change what was checked.
 */
#include "foundation/base/RegularFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vx {

int keepRegularFile(int fd) {
  if (fd < 0) return -1;
  struct stat st {};
  int error = 0;
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  } else {
    const int flags = ::fcntl(fd, F_GETFL);
    // Clears this one bit and keeps other status flags such as O_APPEND.
    if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return fd;
    error = errno;
  }
  ::close(fd);
  // close may overwrite errno, so the saved cause is restored after it.
  errno = error;
  return -1;
}

int openRegularFile(const std::string& path, int flags, mode_t mode) {
  return keepRegularFile(::open(path.c_str(), flags | kRegularOpenFlags, mode));
}

}  // namespace vx
