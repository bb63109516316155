#include "platform/InotifyTree.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>
#include <utility>

namespace vx::platform::detail {

namespace {

// Every kind of change below a folder. IN_CLOSE_WRITE marks the end of a
// write, so a scan after it sees the finished file; IN_EXCL_UNLINK keeps
// writes to already deleted (but still open) files quiet.
constexpr uint32_t kTreeMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                               IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                               IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// A root's parent only matters for the root's own entry. IN_MASK_ADD keeps
// the fuller mask when the parent is itself a watched folder.
constexpr uint32_t kParentMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD;

constexpr size_t kDirentBufferBytes = 32 * 1024;

std::string normalised(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string joined(const std::string& folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || path == "/") return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// File systems whose folders count their subfolders in their link count
// (2 + subfolders), so a folder with a link count of 2 has none. Others may
// report 1 or a made-up value and are always read.
bool keepsFolderLinkCounts(int dirFd) {
  struct statfs fs {};
  if (::fstatfs(dirFd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 report the same number
    case XFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool InotifyTree::linkCountsHold(dev_t device, int dirFd) {
  for (const auto& [known, holds] : deviceLinkCounts_) {
    if (known == device) return holds;
  }
  bool holds = keepsFolderLinkCounts(dirFd);
  deviceLinkCounts_.emplace_back(device, holds);
  return holds;
}

InotifyTree::InotifyTree(int inotifyFd, const std::vector<std::string>& roots,
                         const std::vector<std::string>& excluded, size_t maxWatches)
    : fd_(inotifyFd),
      maxWatches_(maxWatches),
      direntBuffer_(kDirentBufferBytes / sizeof(uint64_t)) {
  for (const std::string& raw : roots) {
    Root root;
    root.path = normalised(raw);
    if (root.path.empty()) continue;
    root.parentPath = parentOf(root.path);
    root.name =
        root.parentPath.empty() ? std::string() : root.path.substr(root.path.rfind('/') + 1);
    roots_.push_back(std::move(root));
  }
  for (const std::string& raw : excluded) {
    std::string path = normalised(raw);
    if (path.empty()) continue;
    excludedParents_.insert(parentOf(path));
    excluded_.insert(std::move(path));
  }
}

void InotifyTree::watchAll() {
  for (size_t i = 0; i < roots_.size(); ++i) {
    Root& root = roots_[i];
    if (!root.parentPath.empty()) {
      root.parentWd = inotify_add_watch(fd_, root.parentPath.c_str(), kParentMask);
      if (root.parentWd < 0 && (errno == ENOSPC || errno == ENOMEM)) limitReached_ = true;
    }
    if (isExcluded(root.path)) continue;
    attachRoot(i);
    if (roots_[i].wd < 0 && lastError_ != 0 && lastError_ != ENOSPC && lastError_ != ENOMEM) {
      const Root& r = roots_[i];
      std::string message = "cannot watch \"" + r.path + "\": " + strerror(lastError_);
      if (lastError_ == ENOENT && r.parentWd >= 0) message += " (watched for once it appears)";
      messages_.push_back(std::move(message));
    }
  }
}

std::vector<std::string> InotifyTree::takeMessages() { return std::exchange(messages_, {}); }

void InotifyTree::attachRoot(size_t index) {
  lastError_ = 0;
  std::string path = roots_[index].path;
  int wd = addFolder(-1, static_cast<int32_t>(index), path, path);
  if (wd < 0) return;
  roots_[index].wd = wd;
  walk(wd, std::move(path));
}

int InotifyTree::addFolder(int parentWd, int32_t rootIndex, std::string_view name,
                           const std::string& path, const char* watchAt, bool follow) {
  if (isExcluded(path)) return kSkipped;
  if (maxWatches_ != 0 && dirs_.size() >= maxWatches_) {
    limitReached_ = true;
    lastError_ = ENOSPC;
    return kLimit;
  }
  // A root's own path may be a link the user chose (a folder on another
  // disk linked into the home): followed there, and below it only at the
  // links the owner named.
  const uint32_t mask =
      parentWd < 0 || follow ? kTreeMask & ~static_cast<uint32_t>(IN_DONT_FOLLOW) : kTreeMask;
  int wd = inotify_add_watch(fd_, watchAt ? watchAt : path.c_str(), mask);
  // Without /proc the folder is watched through its path (checked anew by
  // the next walk's open).
  if (wd < 0 && watchAt && errno == ENOENT) wd = inotify_add_watch(fd_, path.c_str(), mask);
  if (wd < 0) {
    lastError_ = errno;
    if (lastError_ == ENOSPC || lastError_ == ENOMEM) {
      limitReached_ = true;
      return kLimit;
    }
    return kSkipped;  // gone already, not a folder, or not readable
  }
  auto [it, inserted] = dirs_.try_emplace(wd);
  if (!inserted) {
    // The same folder again: descend when it is this very entry (a rescan);
    // anything else is a second path to a folder already watched (a bind
    // mount), which must not be walked twice or looped through.
    const Dir& known = it->second;
    bool same = known.parent == parentWd && known.root == rootIndex && known.name == name;
    return same ? wd : kSkipped;
  }
  Dir& dir = it->second;
  dir.parent = parentWd;
  dir.root = rootIndex;
  dir.name = name;
  dir.holdsExcluded = excludedParents_.count(path) != 0;
  if (parentWd >= 0) {
    auto parent = dirs_.find(parentWd);
    if (parent != dirs_.end()) parent->second.children.push_back(wd);
  }
  return wd;
}

int InotifyTree::openWatched(int wd, const std::string& path) const {
  const bool follow = isRootWatch(wd) || isLinkWatch(wd);
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
}

void InotifyTree::walk(int wd, std::string path, int dirFd) {
  struct Pending {
    int wd;
    std::string path;
    int fd;
  };
  std::vector<Pending> pending;
  pending.push_back({wd, std::move(path), dirFd});
  char* buffer = reinterpret_cast<char*>(direntBuffer_.data());
  const size_t bufferBytes = direntBuffer_.size() * sizeof(uint64_t);
  while (!pending.empty()) {
    Pending folder = std::move(pending.back());
    pending.pop_back();
    // The watch is in place before the folder is read, so an entry made
    // meanwhile is either read here or reported by the watch.
    int dirFd = folder.fd >= 0 ? folder.fd : openWatched(folder.wd, folder.path);
    if (dirFd < 0) continue;
    // Reading a folder costs more than watching it; most folders of a tree
    // hold no subfolder, which their link count tells without reading them.
    struct stat self {};
    const bool useLinkCounts = ::fstat(dirFd, &self) == 0 && linkCountsHold(self.st_dev, dirFd);
    // The same count says when every subfolder was found, so the rest of a
    // folder full of files need not be read. (One made meanwhile is reported
    // by the watch; one removed meanwhile just means reading to the end.)
    nlink_t subfolders = useLinkCounts && self.st_nlink >= 2 ? self.st_nlink - 2 : 0;
    bool limitHit = false;
    while (!limitHit && !(useLinkCounts && subfolders == 0)) {
      ssize_t n = ::getdents64(dirFd, buffer, bufferBytes);
      if (n <= 0) break;
      for (ssize_t offset = 0; offset < n && !limitHit && !(useLinkCounts && subfolders == 0);) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
        offset += entry->d_reclen;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        struct stat st {};
        bool isDir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
          isDir = ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (!isDir) continue;
        if (subfolders > 0) --subfolders;
        std::string childPath = joined(folder.path, name);
        int child = addFolder(folder.wd, -1, name, childPath);
        limitHit = child == kLimit;
        if (child < 0) continue;
        // Counted after the watch exists: a subfolder made later is reported
        // by the watch. Another device below (a mount point) is always read.
        if (useLinkCounts && ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            st.st_dev == self.st_dev && S_ISDIR(st.st_mode) && st.st_nlink == 2) {
          continue;
        }
        pending.push_back({child, std::move(childPath), -1});
      }
    }
    ::close(dirFd);
    // Past the limit every further folder would fail as well; the owner
    // falls back to periodic rescans instead.
    if (limitHit) break;
  }
  // A descriptor handed in for a folder never reached (the limit) is closed.
  for (const Pending& left : pending) {
    if (left.fd >= 0) ::close(left.fd);
  }
}

void InotifyTree::detach(int wd) {
  auto it = dirs_.find(wd);
  if (it == dirs_.end()) return;
  if (it->second.parent >= 0) {
    auto parent = dirs_.find(it->second.parent);
    if (parent != dirs_.end()) {
      auto& siblings = parent->second.children;
      auto pos = std::find(siblings.begin(), siblings.end(), wd);
      if (pos != siblings.end()) {
        *pos = siblings.back();
        siblings.pop_back();
      }
    }
  }
  std::vector<int> pending{wd};
  while (!pending.empty()) {
    int current = pending.back();
    pending.pop_back();
    auto dir = dirs_.find(current);
    if (dir == dirs_.end()) continue;
    pending.insert(pending.end(), dir->second.children.begin(), dir->second.children.end());
    if (dir->second.root >= 0) roots_[static_cast<size_t>(dir->second.root)].wd = -1;
    if (!linkWatches_.empty()) linkWatches_.erase(current);
    // Fails harmlessly (EINVAL) when the kernel dropped the watch already.
    // A root's parent reached through a link keeps its watch for the root.
    if (!isRootParent(current)) inotify_rm_watch(fd_, current);
    dirs_.erase(dir);
  }
  detached_ = true;
}

bool InotifyTree::isRootParent(int wd) const {
  return std::any_of(roots_.begin(), roots_.end(),
                     [wd](const Root& root) { return root.parentWd == wd; });
}

bool InotifyTree::followLinks(std::vector<Link> links) {
  for (Link& link : links) link.path = normalised(std::move(link.path));
  // A link's parent folder sorts before it, so a link inside the folder
  // another link leads to is tried once that folder is watched.
  std::sort(links.begin(), links.end(), [](const Link& a, const Link& b) {
    return std::tie(a.path, a.device, a.inode) < std::tie(b.path, b.device, b.inode);
  });
  links.erase(std::unique(links.begin(), links.end()), links.end());
  links_ = std::move(links);
  std::vector<int> stale;
  for (const auto& [wd, folder] : linkWatches_) {
    const std::string path = pathOf(wd);
    const bool named = std::any_of(links_.begin(), links_.end(), [&](const Link& link) {
      return link.path == path && link.device == folder.device && link.inode == folder.inode;
    });
    if (!named) stale.push_back(wd);
  }
  bool changed = false;
  for (int wd : stale) {
    // One may already be gone with an outer one.
    if (dirs_.count(wd) == 0) continue;
    detach(wd);
    changed = true;
  }
  detached_ = false;
  return attachLinks() || changed;
}

bool InotifyTree::attachLinks() {
  bool added = false;
  for (const Link& link : links_) {
    if (limitReached_) break;
    if (attachLink(link)) added = true;
  }
  return added;
}

bool InotifyTree::attachLink(const Link& link) {
  const std::string parentPath = parentOf(link.path);
  if (parentPath.empty()) return false;
  // Not watched: a link below another link not followed, the limit.
  const int parentWd = watchAt(parentPath);
  if (parentWd < 0) return false;
  const std::string name = link.path.substr(link.path.rfind('/') + 1);
  auto parent = dirs_.find(parentWd);
  if (parent == dirs_.end() || linkWatchIn(parentWd, name) >= 0 || hasChild(parent->second, name)) {
    return false;
  }
  // The folder is opened once and checked: the watch and the walk are of
  // that folder, whatever the link leads to meanwhile (a change of the link
  // is an event of its folder, which drops the watch again).
  int dirFd = ::open(link.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return false;
  struct stat st {};
  if (::fstat(dirFd, &st) != 0 || st.st_dev != link.device || st.st_ino != link.inode) {
    ::close(dirFd);
    return false;
  }
  const std::string opened = "/proc/self/fd/" + std::to_string(dirFd);
  const int wd = addFolder(parentWd, -1, name, link.path, opened.c_str(), true);
  if (wd < 0) {
    ::close(dirFd);
    return false;
  }
  linkWatches_[wd] = {link.device, link.inode};
  walk(wd, link.path, dirFd);
  return true;
}

int InotifyTree::watchAt(const std::string& path) const {
  for (const Root& root : roots_) {
    if (root.wd < 0) continue;
    if (path == root.path) return root.wd;
    const std::string prefix = root.path == "/" ? root.path : root.path + "/";
    if (!path.starts_with(prefix)) continue;
    int wd = root.wd;
    std::string_view rest = std::string_view(path).substr(prefix.size());
    while (!rest.empty() && wd >= 0) {
      const size_t slash = rest.find('/');
      const std::string_view part = rest.substr(0, slash);
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      auto it = dirs_.find(wd);
      if (it == dirs_.end()) return -1;
      wd = -1;
      for (int child : it->second.children) {
        auto known = dirs_.find(child);
        if (known != dirs_.end() && known->second.name == part) {
          wd = child;
          break;
        }
      }
    }
    if (wd >= 0) return wd;
  }
  return -1;
}

int InotifyTree::linkWatchIn(int parentWd, std::string_view name) const {
  for (const auto& [wd, folder] : linkWatches_) {
    auto it = dirs_.find(wd);
    if (it != dirs_.end() && it->second.parent == parentWd && it->second.name == name) return wd;
  }
  return -1;
}

std::string InotifyTree::pathOf(int wd) const {
  std::vector<const std::string*> parts;
  for (int current = wd; current >= 0;) {
    auto it = dirs_.find(current);
    if (it == dirs_.end()) return {};
    parts.push_back(&it->second.name);
    current = it->second.parent;
  }
  std::string path = *parts.back();
  for (auto part = parts.rbegin() + 1; part != parts.rend(); ++part) path = joined(path, **part);
  return path;
}

bool InotifyTree::handleEvent(const inotify_event& event) {
  bool changed = handleOne(event);
  if (links_.empty()) return changed;
  // A named link that lost its watch (its folder's watch went, the folder
  // it was kept under went) or that appears again is tried again.
  bool retry = std::exchange(detached_, false);
  if (!retry && event.len != 0 && (event.mask & (IN_CREATE | IN_MOVED_TO))) {
    const std::string_view name(event.name);
    retry = std::any_of(links_.begin(), links_.end(), [&](const Link& link) {
      return link.path.size() > name.size() && link.path.ends_with(name) &&
             link.path[link.path.size() - name.size() - 1] == '/';
    });
  }
  if (retry && attachLinks()) changed = true;
  return changed;
}

bool InotifyTree::handleOne(const inotify_event& event) {
  const std::string_view name = event.len != 0 ? std::string_view(event.name) : std::string_view();
  const bool isDir = (event.mask & IN_ISDIR) != 0;
  bool changed = false;

  // A root's parent: only the root's own entry counts. A root that goes away
  // is a change (the engine then finds it missing); one that comes back is
  // watched again.
  for (size_t i = 0; i < roots_.size(); ++i) {
    Root& root = roots_[i];
    if (root.parentWd != event.wd) continue;
    if (event.mask & IN_IGNORED) {
      root.parentWd = -1;
      continue;
    }
    if (name != root.name) continue;
    changed = true;
    if ((event.mask & (IN_MOVED_FROM | IN_DELETE)) && root.wd >= 0) detach(root.wd);
    if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && isDir && !isExcluded(root.path)) attachRoot(i);
  }

  auto it = dirs_.find(event.wd);
  if (it == dirs_.end()) return changed;  // a watch already forgotten
  if (event.mask & IN_IGNORED) {
    // The folder is gone (deleted, or its file system unmounted).
    detach(event.wd);
    return true;
  }
  if ((event.mask & IN_MOVE_SELF) && (it->second.root >= 0 || isLinkWatch(event.wd))) {
    // A root, or the folder a link led to, moved away: its watches would
    // follow it to the new place.
    detach(event.wd);
    return true;
  }
  if (!isDir && !name.empty() && !linkWatches_.empty() &&
      (event.mask & (IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM))) {
    // A followed link removed, replaced or moved: what it leads to now is
    // watched only once it is the folder named with it.
    const int link = linkWatchIn(event.wd, name);
    if (link >= 0) detach(link);
  }
  if (!name.empty() && it->second.holdsExcluded) {
    if (isExcluded(joined(pathOf(event.wd), name))) return changed;
  }
  if (isDir && !name.empty()) {
    if (event.mask & IN_MOVED_FROM) {
      // Forget the folder and its subtree; a move within the tree is watched
      // afresh by the IN_MOVED_TO that follows.
      for (int child : it->second.children) {
        auto known = dirs_.find(child);
        if (known != dirs_.end() && known->second.name == name) {
          detach(child);
          break;
        }
      }
    } else if ((event.mask & (IN_CREATE | IN_MOVED_TO)) ||
               ((event.mask & IN_ATTRIB) && !hasChild(it->second, name))) {
      // Entries may have appeared inside before the new watch did: walk it.
      // A folder that could not be watched (no read right) may be watchable
      // now that its mode changed.
      std::string path = joined(pathOf(event.wd), name);
      int child = addFolder(event.wd, -1, name, path);
      if (child >= 0) walk(child, std::move(path));
    }
  } else if (name.empty() && (event.mask & IN_ATTRIB)) {
    // The folder's own mode changed: subfolders its walk could not reach
    // (no search right) can be watched now.
    watchMissingChildren(event.wd);
  }
  return true;
}

bool InotifyTree::hasChild(const Dir& dir, std::string_view name) const {
  for (int child : dir.children) {
    auto known = dirs_.find(child);
    if (known != dirs_.end() && known->second.name == name) return true;
  }
  return false;
}

void InotifyTree::watchMissingChildren(int wd) {
  auto it = dirs_.find(wd);
  if (it == dirs_.end()) return;
  const std::string path = pathOf(wd);
  int dirFd = openWatched(wd, path);
  if (dirFd < 0) return;
  // The names are gathered first: walking reuses the entry buffer.
  std::vector<std::string> missing;
  char* buffer = reinterpret_cast<char*>(direntBuffer_.data());
  const size_t bufferBytes = direntBuffer_.size() * sizeof(uint64_t);
  for (ssize_t n; (n = ::getdents64(dirFd, buffer, bufferBytes)) > 0;) {
    for (ssize_t offset = 0; offset < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
      offset += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      bool isDir = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st {};
        isDir = ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      if (isDir && !hasChild(it->second, name)) missing.emplace_back(name);
    }
  }
  ::close(dirFd);
  for (const std::string& name : missing) {
    std::string childPath = joined(path, name);
    int child = addFolder(wd, -1, name, childPath);
    if (child == kLimit) break;
    if (child >= 0) walk(child, std::move(childPath));
  }
}

}  // namespace vx::platform::detail
