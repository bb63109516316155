#include "sync/tasks/LocalFs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string_view>

#include "foundation/base/FileBirthTime.h"
#include "foundation/base/FileDigest.h"
#include "foundation/base/PathSafety.h"
#include "foundation/base/RegularFile.h"

namespace vx::localfs {

namespace {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

constexpr int kDirFlags = O_DIRECTORY | O_RDONLY | O_CLOEXEC | O_NOFOLLOW;

// Splits the part of `path` below `root` into checked components.
int components(const HeldRoot& root, const std::string& path, std::vector<std::string>& out) {
  const std::string& base = root.path();
  if (base.empty() || base.back() != '/' || !path.starts_with(base)) return EINVAL;
  std::string_view rest(path);
  rest.remove_prefix(base.size());
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty()) return EINVAL;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t slash = rest.find('/', start);
    if (slash == std::string_view::npos) slash = rest.size();
    std::string_view c = rest.substr(start, slash - start);
    if (!isSafeFileName(c)) return EINVAL;
    out.emplace_back(c);
    start = slash + 1;
  }
  return 0;
}

// Opens `rel` (components joined by "/") below `rootFd` in one call with
// the kernel refusing every symbolic link on the way, the last one
// included, and any step out of the root. ENOSYS where the kernel lacks it.
int openBeneathNoLinks(int rootFd, const std::string& rel) {
  struct open_how how {};
  how.flags = static_cast<uint64_t>(O_DIRECTORY | O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, rootFd, rel.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != EAGAIN && errno != EINTR) return -1;  // EAGAIN: a rename raced the look-up
  }
}

// Opens the folder holding the last component of `path`, walking from the
// root without following links; creates missing folders when asked.
int openParent(const HeldRoot& root, const std::string& path, bool create, UniqueFd& parent,
               std::string& leaf) {
  std::vector<std::string> comps;
  if (int e = components(root, path, comps)) return e;
  // The held folder, never the path: what the path leads to now may be
  // another folder.
  if (!root.held()) return ENOENT;
  UniqueFd fd(::fcntl(root.fd(), F_DUPFD_CLOEXEC, 0));
  if (!fd.valid()) return errno;
  if (comps.size() > 1) {
    // The whole way in one look-up: a deep tree would otherwise cost two
    // calls per level for every operation. The kernel applies the same rule
    // as the walk below (no link at any level), so only a kernel without
    // it, a path longer than it takes, or a folder still to be created
    // goes the long way.
    std::string rel;
    for (size_t i = 0; i + 1 < comps.size(); ++i) {
      if (i) rel += '/';
      rel += comps[i];
    }
    const int direct = openBeneathNoLinks(fd.get(), rel);
    if (direct >= 0) {
      parent = UniqueFd(direct);
      leaf = comps.back();
      return 0;
    }
    const int e = errno;
    if (e != ENOSYS && e != ENAMETOOLONG && e != E2BIG && e != EPERM && !(e == ENOENT && create)) {
      return e;
    }
  }
  for (size_t i = 0; i + 1 < comps.size(); ++i) {
    int next = ::openat(fd.get(), comps[i].c_str(), kDirFlags);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(fd.get(), comps[i].c_str(), 0777) != 0 && errno != EEXIST) return errno;
      next = ::openat(fd.get(), comps[i].c_str(), kDirFlags);
    }
    if (next < 0) return errno;
    fd = UniqueFd(next);
  }
  parent = std::move(fd);
  leaf = comps.back();
  return 0;
}

int64_t millis(const struct statx_timestamp& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000 + static_cast<int64_t>(t.tv_nsec) / 1000000;
}

int copyFd(int in, int out) {
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    ssize_t off = 0;
    while (off < n) {
      ssize_t w = ::write(out, buf + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      off += w;
    }
  }
}

int copyAt(int fromDir, const std::string& fromLeaf, int toDir, const std::string& toLeaf) {
  UniqueFd in(keepRegularFile(::openat(fromDir, fromLeaf.c_str(), O_RDONLY | kRegularOpenFlags)));
  if (!in.valid()) return errno;
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return errno;
  UniqueFd out(::openat(toDir, toLeaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        st.st_mode & 0777));
  if (!out.valid()) return errno;
  int e = copyFd(in.get(), out.get());
  if (e == 0 && ::fsync(out.get()) != 0) e = errno;
  if (e != 0) {
    out.reset();
    ::unlinkat(toDir, toLeaf.c_str(), 0);
  }
  return e;
}

int removeAt(int dirFd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dirFd, name.c_str(), 0) == 0 ? 0 : errno;
  int fd = ::openat(dirFd, name.c_str(), kDirFlags);
  if (fd < 0) return errno;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int e = errno;
    ::close(fd);
    return e;
  }
  std::vector<std::string> children;
  while (struct dirent* ent = ::readdir(dir)) {
    std::string_view n(ent->d_name);
    if (n == "." || n == "..") continue;
    children.emplace_back(n);
  }
  int e = 0;
  for (const auto& c : children) {
    e = removeAt(::dirfd(dir), c);
    if (e) break;
  }
  ::closedir(dir);
  if (e) return e;
  return ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

ItemState identityOf(const struct stat& st) {
  ItemState id;
  id.identity.device = static_cast<uint64_t>(st.st_dev);
  id.identity.inode = static_cast<uint64_t>(st.st_ino);
  id.type = static_cast<uint32_t>(st.st_mode & S_IFMT);
  id.size = static_cast<int64_t>(st.st_size);
  id.modifyTimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.changeTimeNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return id;
}

// How the open file `fd` (whose fstat is `st`) is now, in the form of
// `seen`: where `seen` knows the file system's lasting id or the birth time
// (a kept identity, which carries no device number), they are read too, so
// that the two compare by them. 0, or an errno value when they cannot be read.
int stateOfOpen(int fd, const struct stat& st, const ItemState& seen, ItemState& out) {
  out = identityOf(st);
  if (seen.identity.volume == 0 && seen.identity.birthTime == 0) return 0;
  DiskIdentity full;
  if (int e = identityOfFd(fd, full)) return e;
  out.identity.volume = full.volume;
  out.identity.birthTime = full.birthTime;
  return 0;
}

// `state` of the open file named by `identity` (read once for it).
ItemState withIdentity(ItemState state, const DiskIdentity& identity) {
  state.identity = identity;
  return state;
}

// Opens the folder `name` of `dirFd` (never through a link) and reads
// which folder it is from the open descriptor, so that what is listed or
// emptied through it is the folder identified.
int openDirAt(int dirFd, const std::string& name, UniqueFd& out, ItemState& id) {
  out = UniqueFd(::openat(dirFd, name.c_str(), kDirFlags));
  if (!out.valid()) return errno;
  struct stat st {};
  if (::fstat(out.get(), &st) != 0) return errno;
  id = identityOf(st);
  return 0;
}

// Appends every item of the open folder `fd` (taken over) and below, at
// every depth, with its path below the listed folder (`prefix` in front).
int listIn(UniqueFd fd, const std::string& prefix, std::vector<TreeEntry>& entries) {
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) return errno;
  (void)fd.release();  // the stream owns it now
  int e = 0;
  while (struct dirent* ent = ::readdir(dir)) {
    std::string n(ent->d_name);
    if (n == "." || n == "..") continue;
    TreeEntry entry{prefix + n, false, {}};
    struct stat st {};
    if (::fstatat(::dirfd(dir), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.identity = identityOf(st);
      entry.isDir = S_ISDIR(st.st_mode);
    }
    if (!entry.isDir) {
      entries.push_back(std::move(entry));
      continue;
    }
    UniqueFd sub;
    e = openDirAt(::dirfd(dir), n, sub, entry.identity);
    if (e) break;
    const std::string below = entry.path + "/";
    entries.push_back(std::move(entry));
    e = listIn(std::move(sub), below, entries);
    if (e) break;
  }
  ::closedir(dir);
  return e;
}

// An rmdir refused because the folder holds something, or because a
// non-folder took its name since it was looked at: what stands there stays.
bool rmdirKept(int e) { return e == ENOTEMPTY || e == EEXIST || e == ENOTDIR; }

using ListedByFolder = std::map<std::string, std::vector<const TreeEntry*>>;

// Removes the listed items of the open folder `dirFd` (`prefix`: its path
// below the listed folder, "" or ending with "/"), deepest first. What is
// no longer the listed item is skipped and stays; so does a folder that
// still holds something.
int removeListedIn(int dirFd, const std::string& prefix, const ListedByFolder& listed) {
  const auto here = listed.find(prefix);
  if (here == listed.end()) return 0;
  for (const TreeEntry* entry : here->second) {
    const std::string name = entry->path.substr(prefix.size());
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone already
      return errno;
    }
    if (!identityOf(st).sameAs(entry->identity)) continue;
    if (!entry->isDir) {
      if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) return errno;
      continue;
    }
    UniqueFd sub;
    ItemState now;
    if (int e = openDirAt(dirFd, name, sub, now)) {
      if (e == ENOENT || e == ENOTDIR || e == ELOOP) continue;  // gone, or replaced
      return e;
    }
    if (!now.sameAs(entry->identity)) continue;
    if (int e = removeListedIn(sub.get(), entry->path + "/", listed)) return e;
    sub.reset();
    if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && !rmdirKept(errno) &&
        errno != ENOENT) {
      return errno;
    }
  }
  return 0;
}

}  // namespace

namespace {

void fillItemStat(const struct statx& sx, ItemStat& out) {
  out.exists = true;
  out.isDir = S_ISDIR(sx.stx_mode);
  out.isRegular = S_ISREG(sx.stx_mode);
  out.isSymlink = S_ISLNK(sx.stx_mode);
  out.size = static_cast<int64_t>(sx.stx_size);
  out.modifyTimeMs = millis(sx.stx_mtime);
  out.createTimeMs = birthTimeMillis(sx);
}

}  // namespace

int statItem(const HeldRoot& root, const std::string& path, ItemStat& out) {
  out = ItemStat{};
  UniqueFd parent;
  std::string leaf;
  int e = openParent(root, path, false, parent, leaf);
  if (e == ENOENT) return 0;
  if (e) return e;
  struct statx sx {};
  if (::statx(parent.get(), leaf.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
              &sx) != 0) {
    return errno == ENOENT ? 0 : errno;
  }
  fillItemStat(sx, out);
  return 0;
}

int statOpenItem(int fd, ItemStat& out) {
  out = ItemStat{};
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return errno;
  fillItemStat(sx, out);
  return 0;
}

bool exists(const HeldRoot& root, const std::string& path) {
  ItemStat st;
  return statItem(root, path, st) == 0 && st.exists;
}

namespace {

// `dirPath` without its trailing "/"s (kept down to the root's own path);
// true when it names the root itself.
bool trimToRoot(const HeldRoot& root, const std::string& dirPath, std::string& trimmed) {
  const std::string& base = root.path();
  trimmed = dirPath;
  while (trimmed.size() > base.size() && trimmed.back() == '/') trimmed.pop_back();
  return trimmed.size() + 1 == base.size() || trimmed == base;
}

}  // namespace

int makeDirs(const HeldRoot& root, const std::string& dirPath) {
  std::string trimmed;
  if (trimToRoot(root, dirPath, trimmed)) return root.held() ? 0 : ENOENT;  // the root itself
  UniqueFd parent;
  std::string leaf;
  if (int e = openParent(root, trimmed, true, parent, leaf)) return e;
  if (::mkdirat(parent.get(), leaf.c_str(), 0777) == 0) return 0;
  if (errno != EEXIST) return errno;
  struct stat st {};
  if (::fstatat(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : EEXIST;
}

namespace {

int renameWithoutReplacing(const HeldRoot& root, const std::string& from, const std::string& to,
                           bool copyAcrossFileSystems) {
  UniqueFd fromDir, toDir;
  std::string fromLeaf, toLeaf;
  if (int e = openParent(root, from, false, fromDir, fromLeaf)) return e;
  if (int e = openParent(root, to, false, toDir, toLeaf)) return e;
  if (::renameat2(fromDir.get(), fromLeaf.c_str(), toDir.get(), toLeaf.c_str(), RENAME_NOREPLACE) ==
      0) {
    return 0;
  }
  int e = errno;
  if (e != EXDEV && e != EINVAL) return e;
  struct stat st {};
  if (::fstatat(fromDir.get(), fromLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return e;
  if (e == EINVAL) {
    // A file system without the no-replace flag: a hard link refuses an
    // existing target just as well.
    if (::linkat(fromDir.get(), fromLeaf.c_str(), toDir.get(), toLeaf.c_str(), 0) == 0) {
      ::unlinkat(fromDir.get(), fromLeaf.c_str(), 0);
      return 0;
    }
    if (errno != EXDEV) return errno;
  }
  if (!copyAcrossFileSystems) return EXDEV;
  if (int c = copyAt(fromDir.get(), fromLeaf, toDir.get(), toLeaf)) return c;
  if (::unlinkat(fromDir.get(), fromLeaf.c_str(), 0) != 0) {
    int u = errno;
    ::unlinkat(toDir.get(), toLeaf.c_str(), 0);
    return u;
  }
  return 0;
}

}  // namespace

int renameNoReplace(const HeldRoot& root, const std::string& from, const std::string& to) {
  return renameWithoutReplacing(root, from, to, true);
}

int renameSameItem(const HeldRoot& root, const std::string& from, const std::string& to) {
  return renameWithoutReplacing(root, from, to, false);
}

int renameReplacing(const HeldRoot& root, const std::string& from, const std::string& to) {
  UniqueFd fromDir, toDir;
  std::string fromLeaf, toLeaf;
  if (int e = openParent(root, from, false, fromDir, fromLeaf)) return e;
  if (int e = openParent(root, to, false, toDir, toLeaf)) return e;
  struct stat st {};
  if (::fstatat(fromDir.get(), fromLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  return ::renameat(fromDir.get(), fromLeaf.c_str(), toDir.get(), toLeaf.c_str()) == 0 ? 0 : errno;
}

int copyFileNoReplace(const HeldRoot& root, const std::string& from, const std::string& to) {
  UniqueFd fromDir, toDir;
  std::string fromLeaf, toLeaf;
  if (int e = openParent(root, from, false, fromDir, fromLeaf)) return e;
  if (int e = openParent(root, to, false, toDir, toLeaf)) return e;
  return copyAt(fromDir.get(), fromLeaf, toDir.get(), toLeaf);
}

int removeFile(const HeldRoot& root, const std::string& path) {
  UniqueFd parent;
  std::string leaf;
  if (int e = openParent(root, path, false, parent, leaf)) return e;
  return ::unlinkat(parent.get(), leaf.c_str(), 0) == 0 ? 0 : errno;
}

int removeFileUnlessOpenForWriting(const HeldRoot& root, const std::string& path,
                                   const ItemState& seen) {
  UniqueFd parent;
  std::string leaf;
  if (int e = openParent(root, path, false, parent, leaf)) return e;
  // O_NONBLOCK also keeps the open from waiting on another program's lease.
  UniqueFd file(
      keepRegularFile(::openat(parent.get(), leaf.c_str(), O_RDONLY | kRegularOpenFlags)));
  if (!file.valid()) return errno;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return errno;
  ItemState id;
  if (int e = stateOfOpen(file.get(), st, seen, id)) return e;
  if (otherItem(id.identity, seen.identity)) return EEXIST;
  const DiskIdentity opened = id.identity;
  // A lease break is signalled to the holder, by default with SIGIO, which
  // would end this process: SIGURG is ignored unless a handler is set.
  if (::fcntl(file.get(), F_SETSIG, SIGURG) != 0) return errno;
  if (::fcntl(file.get(), F_SETLEASE, F_RDLCK) != 0) return errno == EAGAIN ? ETXTBSY : errno;
  // Nobody can open the file for writing while the lease is held, so what
  // is seen now stays until the lease goes; a write that came after the
  // caller's last look shows here.
  int e = 0;
  if (::fstat(file.get(), &st) != 0) {
    e = errno;
  } else if (!withIdentity(identityOf(st), opened).sameAs(seen)) {
    e = ESTALE;
  } else if (::fcntl(file.get(), F_GETLEASE) != F_RDLCK) {
    e = ETXTBSY;  // a program is opening it for writing right now
  }
  (void)::fcntl(file.get(), F_SETLEASE, F_UNLCK);
  file.reset();
  if (e != 0) return e;
  return ::unlinkat(parent.get(), leaf.c_str(), 0) == 0 ? 0 : errno;
}

int renameUnlessOpenForWriting(const HeldRoot& root, const std::string& from, const std::string& to,
                               const ItemState& seen, ItemState& now) {
  UniqueFd fromDir, toDir;
  std::string fromLeaf, toLeaf;
  if (int e = openParent(root, from, false, fromDir, fromLeaf)) return e;
  if (int e = openParent(root, to, false, toDir, toLeaf)) return e;
  // O_NONBLOCK also keeps the open from waiting on another program's lease.
  UniqueFd file(
      keepRegularFile(::openat(fromDir.get(), fromLeaf.c_str(), O_RDONLY | kRegularOpenFlags)));
  if (!file.valid()) return errno;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return errno;
  ItemState opened;
  if (int e = stateOfOpen(file.get(), st, seen, opened)) return e;
  if (otherItem(opened.identity, seen.identity)) return ESTALE;
  // SIGURG for a lease break, as in removeFileUnlessOpenForWriting().
  if (::fcntl(file.get(), F_SETSIG, SIGURG) != 0) return errno;
  if (::fcntl(file.get(), F_SETLEASE, F_RDLCK) != 0) return errno == EAGAIN ? ETXTBSY : errno;
  // While the lease is held nobody opens the file for writing: the name
  // is looked at once more (it may have been replaced since the open) and
  // the file renamed before the lease goes.
  int e = 0;
  struct stat atName {};
  if (::fstat(file.get(), &st) != 0) {
    e = errno;
  } else if (::fcntl(file.get(), F_GETLEASE) != F_RDLCK) {
    e = ETXTBSY;  // a program is opening it for writing right now
  } else if (::fstatat(fromDir.get(), fromLeaf.c_str(), &atName, AT_SYMLINK_NOFOLLOW) != 0) {
    e = errno;
  } else if (atName.st_dev != st.st_dev || atName.st_ino != st.st_ino) {
    e = ESTALE;
  } else if (::renameat2(fromDir.get(), fromLeaf.c_str(), toDir.get(), toLeaf.c_str(),
                         RENAME_NOREPLACE) != 0) {
    e = errno;
  } else if (::fstat(file.get(), &st) == 0) {
    now = identityOf(st);  // the rename moved the change time
  }
  (void)::fcntl(file.get(), F_SETLEASE, F_UNLCK);
  return e;
}

int removeTree(const HeldRoot& root, const std::string& dirPath) {
  UniqueFd parent;
  std::string leaf;
  if (int e = openParent(root, dirPath, false, parent, leaf)) return e;
  return removeAt(parent.get(), leaf);
}

HeldItem::~HeldItem() {
  if (fd_ >= 0) ::close(fd_);
}

HeldItem::HeldItem(HeldItem&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

HeldItem& HeldItem::operator=(HeldItem&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

int HeldItem::hold(const HeldRoot& root, const std::string& path) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  UniqueFd parent;
  std::string leaf;
  if (int e = openParent(root, path, false, parent, leaf)) return e;
  // O_PATH: no read right needed, nothing opened that could block (a FIFO),
  // and fstat works on it.
  fd_ = ::openat(parent.get(), leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  return fd_ >= 0 ? 0 : errno;
}

int HeldItem::look(ItemState& out) const {
  if (fd_ < 0) return EBADF;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return errno;
  out = identityOf(st);
  return 0;
}

int HeldItem::keptIdentity(ItemState& state) const {
  if (fd_ < 0) return EBADF;
  DiskIdentity full;
  if (int e = identityOfFd(fd_, full)) return e;
  state.identity.volume = full.volume;
  state.identity.birthTime = full.birthTime;
  return 0;
}

int HeldItem::contentMD5(std::string& out) const {
  out.clear();
  if (fd_ < 0) return EBADF;
  struct stat held {};
  if (::fstat(fd_, &held) != 0) return errno;
  // Only a regular file is opened (a FIFO or a device never is).
  if (!S_ISREG(held.st_mode)) return EINVAL;
  // The descriptor link leads to the held inode itself (an O_PATH
  // descriptor cannot be read).
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  UniqueFd file(
      keepRegularFile(::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)));
  if (!file.valid()) return errno;
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) return errno;
  if (opened.st_dev != held.st_dev || opened.st_ino != held.st_ino) return ESTALE;
  const auto md5 = fileMD5OfOpen(file.get());
  if (!md5) return EIO;
  out = *md5;
  return 0;
}

bool ItemState::sameAs(const ItemState& other) const {
  if (otherItem(identity, other.identity) || type != other.type) return false;
  if (type == S_IFDIR) return true;
  return size == other.size && modifyTimeNs == other.modifyTimeNs &&
         changeTimeNs == other.changeTimeNs;
}

int listTree(const HeldRoot& root, const std::string& dirPath, std::vector<TreeEntry>& entries,
             ItemState* self) {
  UniqueFd parent;
  std::string leaf;
  if (int e = openParent(root, dirPath, false, parent, leaf)) return e;
  UniqueFd dir;
  ItemState id;
  if (int e = openDirAt(parent.get(), leaf, dir, id)) return e;
  if (self) *self = id;
  return listIn(std::move(dir), "", entries);
}

int removeListedTree(const HeldRoot& root, const std::string& dirPath, const ItemState& self,
                     const std::vector<TreeEntry>& entries) {
  UniqueFd parent;
  std::string leaf;
  if (int e = openParent(root, dirPath, false, parent, leaf)) return e == ENOENT ? 0 : e;
  UniqueFd dir;
  ItemState now;
  if (int e = openDirAt(parent.get(), leaf, dir, now)) {
    if (e == ENOENT) return 0;
    // Something else than a folder stands at the name now.
    return e == ENOTDIR || e == ELOOP ? ENOTEMPTY : e;
  }
  if (!now.sameAs(self)) return ENOTEMPTY;
  ListedByFolder listed;
  for (const auto& entry : entries) {
    const size_t slash = entry.path.rfind('/');
    listed[slash == std::string::npos ? "" : entry.path.substr(0, slash + 1)].push_back(&entry);
  }
  if (int e = removeListedIn(dir.get(), "", listed)) return e;
  dir.reset();
  // Only an empty folder goes: whatever was written into it meanwhile
  // keeps it.
  if (::unlinkat(parent.get(), leaf.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return 0;
  return rmdirKept(errno) ? ENOTEMPTY : errno;
}

int listTreeNames(const HeldRoot& root, const std::string& dirPath,
                  std::vector<std::string>& names) {
  std::vector<TreeEntry> entries;
  const int e = listTree(root, dirPath, entries);
  for (const auto& entry : entries) {
    const size_t slash = entry.path.rfind('/');
    names.push_back(slash == std::string::npos ? entry.path : entry.path.substr(slash + 1));
  }
  return e;
}

int listNames(const HeldRoot& root, const std::string& dirPath, std::vector<std::string>& names) {
  UniqueFd parent;
  std::string leaf;
  if (int e = openParent(root, dirPath, false, parent, leaf)) return e;
  int fd = ::openat(parent.get(), leaf.c_str(), kDirFlags);
  if (fd < 0) return errno;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int e = errno;
    ::close(fd);
    return e;
  }
  while (struct dirent* ent = ::readdir(dir)) {
    std::string_view n(ent->d_name);
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(dir);
  return 0;
}

int openFile(const HeldRoot& root, const std::string& path, int flags, uint32_t mode, int& fd) {
  fd = -1;
  UniqueFd parent;
  std::string leaf;
  if (int e = openParent(root, path, false, parent, leaf)) return e;
  fd = keepRegularFile(
      ::openat(parent.get(), leaf.c_str(), flags | kRegularOpenFlags, static_cast<mode_t>(mode)));
  return fd >= 0 ? 0 : errno;
}

int openFolder(const HeldRoot& root, const std::string& dirPath, int& fd) {
  fd = -1;
  std::string trimmed;
  if (trimToRoot(root, dirPath, trimmed)) {
    if (!root.held()) return ENOENT;
    fd = ::openat(root.fd(), ".", kDirFlags);
    return fd >= 0 ? 0 : errno;
  }
  UniqueFd parent;
  std::string leaf;
  if (int e = openParent(root, trimmed, false, parent, leaf)) return e;
  fd = ::openat(parent.get(), leaf.c_str(), kDirFlags);
  return fd >= 0 ? 0 : errno;
}

int chmodFile(const HeldRoot& root, const std::string& path, uint32_t mode) {
  UniqueFd parent;
  std::string leaf;
  if (int e = openParent(root, path, false, parent, leaf)) return e;
  UniqueFd fd(keepRegularFile(::openat(parent.get(), leaf.c_str(), O_RDONLY | kRegularOpenFlags)));
  if (!fd.valid()) return errno;
  return ::fchmod(fd.get(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

uint32_t currentUmask() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("Umask:")) {
      return static_cast<uint32_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
  }
  return 022;
}

int64_t freeSpaceOf(const HeldRoot& root) {
  struct statvfs v {};
  if (!root.held() || ::fstatvfs(root.fd(), &v) != 0) return -1;
  return static_cast<int64_t>(v.f_bavail) * static_cast<int64_t>(v.f_frsize);
}

}  // namespace vx::localfs
