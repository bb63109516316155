#include "sync/tasks/HeldRoot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vx::localfs {

namespace {

std::string withSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path != "/") path += '/';
  return path;
}

std::string withoutSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The identity of the folder `fd` (or the folder at `path` when fd < 0).
bool identityOf(int fd, const std::string& path, DiskIdentity& out) {
  struct statx sx {};
  const int at = fd >= 0 ? fd : AT_FDCWD;
  const char* name = fd >= 0 ? "" : path.c_str();
  const int flags = fd >= 0 ? AT_EMPTY_PATH : 0;
  if (::statx(at, name, flags, STATX_TYPE | STATX_INO | STATX_BTIME, &sx) != 0) return false;
  if (!S_ISDIR(sx.stx_mode)) {
    errno = ENOTDIR;
    return false;
  }
  uint64_t volume = 0;
  if (fd >= 0) {
    volume = fileSystemIdOf(fd);
  } else if (int dir = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    // Read through the folder opened, not the path again, so that the id
    // belongs to the folder looked at (or the open fails and stays 0).
    struct statx again {};
    if (::statx(dir, "", AT_EMPTY_PATH, STATX_INO, &again) == 0 && again.stx_ino == sx.stx_ino &&
        deviceOf(again) == deviceOf(sx)) {
      volume = fileSystemIdOf(dir);
    }
    ::close(dir);
  }
  out = identityFromStatx(sx, volume);
  return true;
}

}  // namespace

struct HeldRoot::State {
  int fd = -1;
  DiskIdentity identity;
  ~State() {
    if (fd >= 0) ::close(fd);
  }
};

HeldRoot HeldRoot::none(const std::string& path) {
  HeldRoot root;
  root.path_ = withSlash(path);
  return root;
}

HeldRoot HeldRoot::open(const std::string& path, int* error) {
  HeldRoot root = none(path);
  if (error) *error = 0;
  if (path.empty() || path.front() != '/') {
    if (error) *error = EINVAL;
    return root;
  }
  auto state = std::make_shared<State>();
  state->fd = ::open(withoutSlash(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (state->fd < 0 || !identityOf(state->fd, {}, state->identity)) {
    if (error) *error = errno != 0 ? errno : ENOENT;
    return root;
  }
  root.state_ = std::move(state);
  return root;
}

int HeldRoot::fd() const { return state_ ? state_->fd : -1; }

const DiskIdentity& HeldRoot::identity() const {
  static const DiskIdentity kNone;
  return state_ ? state_->identity : kNone;
}

bool HeldRoot::stillAtPath() const {
  if (!state_) return false;
  DiskIdentity now;
  // Held, the folder's inode cannot have gone to another item, so only
  // proof of another item (file system, inode, birth time) counts.
  return folderAtPath(path_, now) && now.known() && !otherItem(now, state_->identity);
}

bool folderAtPath(const std::string& path, DiskIdentity& out) {
  if (path.empty() || path.front() != '/') return false;
  return identityOf(-1, withoutSlash(path), out);
}

}  // namespace vx::localfs
