#include "app/StatusItem/CopyStaging.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "app/StatusItem/CopyListing.h"
#include "foundation/store/LocalFolderNames.h"

namespace vx {

using platform::UniqueFd;

namespace {

constexpr int kNameTries = 16;

int openFolder(int dir, const char* name) {
  return ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::string randomName() {
  std::random_device random;
  char text[32];
  std::snprintf(text, sizeof text, "copy-%08x%08x", random(), random());
  return text;
}

}  // namespace

CopyStaging::CopyStaging(int root) : root_(root) {
  cache_.reset(openFolder(root, kLocalCacheDir));
  if (!cache_.valid() && errno == ENOENT) {
    if (::mkdirat(root, kLocalCacheDir, 0700) != 0 && errno != EEXIST) {
      error_ = errno;
      return;
    }
    cache_.reset(openFolder(root, kLocalCacheDir));
  }
  if (!cache_.valid()) {
    error_ = errno;
    return;
  }
  // The final rename works only within one file system: a cache folder
  // mounted from elsewhere is found out now, not after the whole copy.
  struct stat rootSt {};
  struct stat cacheSt {};
  if (::fstat(root, &rootSt) != 0 || ::fstat(cache_.get(), &cacheSt) != 0) {
    error_ = errno;
    return;
  }
  if (rootSt.st_dev != cacheSt.st_dev) {
    error_ = EXDEV;
    return;
  }
  for (int i = 0; i < kNameTries; ++i) {
    const std::string name = randomName();
    if (::mkdirat(cache_.get(), name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      error_ = errno;
      return;
    }
    name_ = name;
    folder_.reset(openFolder(cache_.get(), name.c_str()));
    if (!folder_.valid()) error_ = errno;
    return;
  }
  error_ = EEXIST;
}

CopyStaging::~CopyStaging() {
  if (!name_.empty()) (void)removeTreeAt(cache_.get(), name_.c_str());
}

int CopyStaging::publish(const char* name) {
  if (!folder_.valid()) return error_ != 0 ? error_ : EBADF;
  if (::renameat2(folder_.get(), name, root_, name, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return errno;
  // A file system without the replace-nothing rename (some network ones):
  // a file is linked in, which never replaces; a folder is moved after a
  // look, and a plain rename replaces at most an empty folder made in
  // between.
  struct stat staged {};
  if (::fstatat(folder_.get(), name, &staged, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(staged.st_mode)) {
    if (::linkat(folder_.get(), name, root_, name, 0) != 0) return errno;
    (void)::unlinkat(folder_.get(), name, 0);
    return 0;
  }
  struct stat there {};
  if (::fstatat(root_, name, &there, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::renameat(folder_.get(), name, root_, name) == 0 ? 0 : errno;
}

}  // namespace vx
