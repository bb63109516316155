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

bool identityOf(int dirFd, const char* name, int flags, FolderIdentity& out) {
  struct statx sx {};
  if (::statx(dirFd, name, flags, STATX_TYPE | STATX_INO | STATX_BTIME, &sx) != 0) return false;
  if (!S_ISDIR(sx.stx_mode)) {
    errno = ENOTDIR;
    return false;
  }
  out.device = (static_cast<uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  out.inode = sx.stx_ino;
  out.birthTimeNs = (sx.stx_mask & STATX_BTIME) != 0
                        ? static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000000000 +
                              static_cast<int64_t>(sx.stx_btime.tv_nsec)
                        : 0;
  return true;
}

}  // namespace

struct HeldRoot::State {
  int fd = -1;
  FolderIdentity identity;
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
  if (state->fd < 0 || !identityOf(state->fd, "", AT_EMPTY_PATH, state->identity)) {
    if (error) *error = errno != 0 ? errno : ENOENT;
    return root;
  }
  root.state_ = std::move(state);
  return root;
}

int HeldRoot::fd() const { return state_ ? state_->fd : -1; }

const FolderIdentity& HeldRoot::identity() const {
  static const FolderIdentity kNone;
  return state_ ? state_->identity : kNone;
}

bool HeldRoot::stillAtPath() const {
  if (!state_) return false;
  FolderIdentity now;
  return folderAtPath(path_, now) && now.device == state_->identity.device &&
         now.inode == state_->identity.inode;
}

bool folderAtPath(const std::string& path, FolderIdentity& out) {
  if (path.empty() || path.front() != '/') return false;
  return identityOf(AT_FDCWD, withoutSlash(path).c_str(), 0, out);
}

}  // namespace vx::localfs
