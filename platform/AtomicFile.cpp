/*
 * Reads and replaces whole files with plain system calls, handing errors back as errno values. A
 * write first resolves a link, then makes the folder of the resolved file, so the temporary file
 * lies beside what it replaces and the rename stays within one file system.
 */
#include "platform/AtomicFile.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

namespace vx::platform {

namespace {

std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file a symbolic link at `path` finally points to; `path` itself when
// it is no link or the link dangles.
std::string resolveTarget(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string resolved(real);
  std::free(real);
  return resolved;
}

}  // namespace

int readWholeFile(const std::string& path, std::string& content) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  std::string data;
  std::array<char, 16384> buf;
  int rc = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) {
      data.append(buf.data(), static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      rc = errno;
      break;
    }
  }
  ::close(fd);
  // Handed over only after a complete read, so a failure midway leaves the caller's string as it
  // was.
  if (rc == 0) content = std::move(data);
  return rc;
}

int makeFolders(const std::string& path, mode_t mode) {
  if (path.empty()) return EINVAL;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  std::string parent = parentOf(path);
  // The recursion ends at "/" or ".", each its own parent.
  if (parent != path) {
    int rc = makeFolders(parent, mode);
    if (rc != 0) return rc;
  }
  // Another process may create the folder after the stat above, hence EEXIST counts as success.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return errno;
  return 0;
}

int writeFileAtomically(const std::string& path, const std::string& content, mode_t newFileMode) {
  const std::string target = resolveTarget(path);
  const std::string folder = parentOf(target);
  int rc = makeFolders(folder, 0700);
  if (rc != 0) return rc;

  mode_t mode = newFileMode;
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

  std::string tmp = target + ".XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  size_t done = 0;
  // A short write continues where it stopped: 4 of 10 bytes taken leaves 6 from offset 4. EINTR
  // simply retries.
  while (rc == 0 && done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      rc = errno;
    }
  }
  // mkostemp creates the file with 0600; fchmod sets the wanted bits regardless of the umask,
  // before the final name shows them.
  if (rc == 0 && ::fchmod(fd, mode) != 0) rc = errno;
  if (rc == 0 && ::fsync(fd) != 0) rc = errno;
  // Closes even after an error, but keeps the first error code.
  if (::close(fd) != 0 && rc == 0) rc = errno;
  if (rc == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) rc = errno;
  if (rc != 0) ::unlink(tmp.c_str());
  return rc;
}

std::string envOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return value;
}

std::string xdgConfigHome() {
  std::string config = envOr("XDG_CONFIG_HOME", "");
  // The XDG rules ignore a relative value.
  if (!config.empty() && config.front() == '/') return config;
  // Also reached for a relative value: "conf" with HOME=/home/u gives /home/u/.config.
  return envOr("HOME", "") + "/.config";
}

}  // namespace vx::platform
