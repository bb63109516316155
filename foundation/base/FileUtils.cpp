/*
 * Works out the user's folders from the environment and the password database, and wraps single
 * system calls that rename or probe a file. The functions keep no state; the data folder falls
 * back to a path built on the home directory. Each probe opens its own descriptor and closes it
 * before answering.
 */
#include "foundation/base/FileUtils.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vx {

std::string getUserHomeDir() {
  std::string home;
  if (const char* env = std::getenv("HOME"); env && *env) {
    home = env;
  } else {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit; 16384 bytes are used then.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    // A user without an entry still returns 0 but leaves found null, so both are checked. pw_dir
    // points into buf and must be copied while buf lives.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
        found->pw_dir) {
      home = found->pw_dir;
    }
  }
  while (!home.empty() && home.back() == '/') home.pop_back();
  return home;
}

std::string getAppSupportDir() {
  // A relative value is ignored, as the XDG rules ask.
  if (const char* env = std::getenv("XDG_DATA_HOME"); env && *env == '/') return env;
  return getUserHomeDir() + "/.local/share";
}

bool renameWithRawFunc(const std::string& oldPath, const std::string& newPath) {
  return std::rename(oldPath.c_str(), newPath.c_str()) == 0;
}

bool isFileCopying(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;
  bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);  // closing releases the lock
  return !locked;
}

bool isFileImmutable(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool result = false;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
    flags |= FS_IMMUTABLE_FL;
    result = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return result;
}

}  // namespace vx
