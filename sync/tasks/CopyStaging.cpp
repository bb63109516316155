#include "sync/tasks/CopyStaging.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "foundation/store/LocalFolderNames.h"

namespace vx {

using platform::UniqueFd;

namespace {

constexpr int kNameTries = 16;
constexpr std::string_view kStagingPrefix = "copy-";

int openFolder(int dir, const char* name) {
  return ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::string randomName() {
  std::random_device random;
  char text[32];
  std::snprintf(text, sizeof text, "%s%08x%08x", kStagingPrefix.data(), random(), random());
  return text;
}

bool sameFolder(int dir, const char* name, int folder) {
  struct stat there {};
  struct stat held {};
  return ::fstatat(dir, name, &there, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(folder, &held) == 0 &&
         there.st_dev == held.st_dev && there.st_ino == held.st_ino;
}

int removeTreeAt(int dir, const char* name);

// Removes everything inside the open folder `fd` (borrowed), links as
// links; 0 or the first errno value met.
int removeContents(int fd) {
  const int listFd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return errno;
  const std::unique_ptr<DIR, int (*)(DIR*)> list(::fdopendir(listFd), &::closedir);
  if (!list) {
    const int error = errno;
    ::close(listFd);
    return error;
  }
  // Names first, removals after: a folder changed while it is read may
  // skip entries.
  std::vector<std::string> names;
  int first = 0;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(list.get());
    if (entry == nullptr) {
      first = errno;
      break;
    }
    const std::string child = entry->d_name;
    if (child != "." && child != "..") names.push_back(child);
  }
  for (const std::string& child : names) {
    const int error = removeTreeAt(fd, child.c_str());
    if (error != 0 && first == 0) first = error;
  }
  return first;
}

// Removes `name` in the open folder `dir` with everything below it,
// through descriptors and without following a link, so a tree of any
// depth goes; 0 or the first errno value met (ENOENT counts as done).
int removeTreeAt(int dir, const char* name) {
  if (::unlinkat(dir, name, 0) == 0 || errno == ENOENT) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;  // EPERM: Linux's answer for a folder
  {
    const UniqueFd folder(openFolder(dir, name));
    if (!folder.valid()) return errno == ENOENT ? 0 : errno;
    if (const int error = removeContents(folder.get()); error != 0) return error;
  }
  if (::unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return 0;
  return errno;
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
    UniqueFd folder(openFolder(cache_.get(), name.c_str()));
    if (!folder.valid()) {
      error_ = errno;
      (void)::unlinkat(cache_.get(), name.c_str(), AT_REMOVEDIR);
      return;
    }
    // The lock tells a start's clean-up that a living copy owns the folder.
    // A clean-up that met the new, still unlocked folder first holds the
    // lock or has removed the folder already: that name is left to it.
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0 ||
        !sameFolder(cache_.get(), name.c_str(), folder.get())) {
      continue;
    }
    name_ = name;
    folder_ = std::move(folder);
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

bool isCopyStagingName(std::string_view name) {
  return name.size() > kStagingPrefix.size() && name.starts_with(kStagingPrefix);
}

size_t removeAbandonedCopyStagings(int rootFd) {
  if (rootFd < 0) return 0;
  const UniqueFd cache(openFolder(rootFd, kLocalCacheDir));
  if (!cache.valid()) return 0;
  std::vector<std::string> names;
  {
    const int listFd = ::openat(cache.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return 0;
    const std::unique_ptr<DIR, int (*)(DIR*)> list(::fdopendir(listFd), &::closedir);
    if (!list) {
      ::close(listFd);
      return 0;
    }
    for (const dirent* e; (e = ::readdir(list.get())) != nullptr;) {
      if (isCopyStagingName(e->d_name)) names.push_back(e->d_name);
    }
  }
  size_t removed = 0;
  for (const std::string& name : names) {
    // Opened without following a link: a link under such a name is not a
    // staging folder and is left alone, as is what it points to.
    const UniqueFd folder(openFolder(cache.get(), name.c_str()));
    if (!folder.valid()) continue;
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a living copy's
    // Held locked while it is emptied, so no new copy can take it over.
    if (removeContents(folder.get()) != 0) continue;
    if (sameFolder(cache.get(), name.c_str(), folder.get()) &&
        ::unlinkat(cache.get(), name.c_str(), AT_REMOVEDIR) == 0) {
      ++removed;
    }
  }
  return removed;
}

}  // namespace vx
