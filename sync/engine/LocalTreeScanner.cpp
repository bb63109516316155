#include "sync/engine/LocalTreeScanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include "foundation/base/FileBirthTime.h"
#include "foundation/base/Log.h"
#include "foundation/base/StringFormat.h"
#include "foundation/base/SyncScope.h"
#include "foundation/base/UnicodeText.h"
#include "foundation/records/TextOrder.h"
#include "sync/tasks/LocalFs.h"

namespace vx {

namespace {

constexpr unsigned kStatMask =
    STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_BTIME;

int64_t modifyMillis(const struct statx& st) {
  return millisFromFileTime(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
}

struct DevIno {
  uint32_t major;
  uint32_t minor;
  uint64_t ino;
  bool operator==(const DevIno&) const = default;
};

DevIno devInoOf(const struct statx& st) { return {st.stx_dev_major, st.stx_dev_minor, st.stx_ino}; }

// The key under which two names count as the same on the service: letter
// case and Unicode normalisation ignored.
std::string twinKey(const std::string& name) {
  if (isAscii(name)) {
    std::string key = name;
    for (char& c : key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
  }
  return canonicalForm(unicodeLowercase(canonicalForm(name)));
}

std::string readLink(int dirfd, const std::string& name) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(dirfd, name.c_str(), buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// One directory entry while its folder is being listed. Only a link or a
// folder keeps a physical path: a plain file's is its folder's plus name.
struct Entry {
  std::string name;
  std::string physical;  // links and folders: where the content lies
  bool isLink = false;
  bool isDir = false;
  bool parked = false;
  bool waiting = false;    // a link to a folder whose destination is gone
  uint32_t mode = 0;       // the target's permission bits
  int64_t size = 0;        // the target's size
  int64_t createTime = 0;  // a folder: the entry's own times; a file: the target's
  int64_t modifyTime = 0;
  uint64_t device = 0;  // a folder: the entry's own identity; a file: the target's
  uint64_t inode = 0;
};

struct SubFolder {
  std::string physical;  // ends in "/"
  std::string logical;   // ends in "/"
  bool linked;           // reached through a link: files carry physical paths
  bool atLink;           // the destination of a link at `logical` itself
};

// FNV-1a over the twin key of an ASCII name, without building the key.
uint64_t asciiTwinHash(std::string_view name) {
  uint64_t h = 1469598103934665603ull;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  return h;
}

uint64_t twinHash(const std::string& name) {
  return isAscii(name) ? asciiTwinHash(name) : asciiTwinHash(twinKey(name));
}

std::string_view lastComponent(std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

QVDirInfo LocalScanResult::folderInfo(const LocalScanFolder& folder) const {
  QVDirInfo d;
  d.dirAbsPath = pathOf(folder.path);
  d.dirName = lastComponent(d.dirAbsPath);
  d.dirCreateTime = folder.createTime;
  d.dirModifyTime = folder.modifyTime;
  return d;
}

QVFileInfo LocalScanResult::fileInfo(const LocalScanFile& file) const {
  QVFileInfo f;
  f.fileAbsPath = pathOf(file.path);
  const std::string_view name = lastComponent(f.fileAbsPath);
  // A name ending in a dot ("note.") has no extension and keeps its whole
  // name: split there, it would reach the service as "note".
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) {
    f.fileName = name;
  } else {
    f.fileName = name.substr(0, dot);
    f.fileExt = name.substr(dot + 1);
  }
  f.fileSize = file.size;
  f.fileCreateTime = file.createTime;
  f.fileModifyTime = file.modifyTime;
  f.fileAttribute = file.mode;
  f.fileIdentity = identityOf(file);
  if (file.refIndex >= 0) f.fileRefAbsPath = refPaths[static_cast<size_t>(file.refIndex)];
  return f;
}

uint64_t LocalScanResult::fileSystemOf(uint64_t device) const {
  for (const auto& [dev, volume] : fileSystems) {
    if (dev == device) return volume;
  }
  return 0;
}

DiskIdentity LocalScanResult::identityOf(const LocalScanFolder& folder) const {
  return {fileSystemOf(folder.device), folder.device, folder.inode, folder.createTime};
}

DiskIdentity LocalScanResult::identityOf(const LocalScanFile& file) const {
  return {fileSystemOf(file.device), file.device, file.inode, file.createTime};
}

int LocalScanResult::compare(const ScanPathRef& a, const ScanPathRef& b) const {
  if (a.ascii && b.ascii) {
    const int c = pathOf(a).compare(pathOf(b));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return records::compareCanonical(pathOf(a), pathOf(b));
}

void LocalScanResult::sortByPath() {
  std::sort(folders.begin(), folders.end(),
            [&](const LocalScanFolder& a, const LocalScanFolder& b) {
              return compare(a.path, b.path) < 0;
            });
  std::sort(files.begin(), files.end(), [&](const LocalScanFile& a, const LocalScanFile& b) {
    return compare(a.path, b.path) < 0;
  });
}

struct LocalTreeScanner::Impl {
  const LocalTreeScanner& self;
  LocalScanResult& out;
  std::vector<DevIno> ancestors;

  void warn(std::string text) {
    VXLogError("%@", text);
    out.warnings.push_back(std::move(text));
  }

  bool isExcluded(const std::string& path) const { return isPathExcluded(path, self.ignorePaths_); }

  // Warns about a name that is not UTF-8 the first time this process
  // meets it (the scan runs again and again; the warning would repeat).
  void warnBadName(const std::string& folder, const char* name) {
    static std::mutex mutex;
    static std::set<std::string> warned;
    {
      std::lock_guard lock(mutex);
      if (!warned.insert(folder + name).second) return;
    }
    warn(stringWithFormat(kNameNotUtf8, folder, printablePart(name)));
  }

  static std::string logicalOf(const std::string& folderLogical, const Entry& e) {
    std::string path = folderLogical + e.name;
    if (e.isDir) path += '/';
    return path;
  }

  // Appends `prefix` + `name` (+ "/") to the shared path text.
  ScanPathRef addPath(const std::string& prefix, const std::string& name, bool folder) {
    ScanPathRef ref;
    ref.at = out.paths.size();
    out.paths.append(prefix).append(name);
    if (folder) out.paths.push_back('/');
    ref.length = static_cast<uint32_t>(out.paths.size() - ref.at);
    ref.ascii = isAscii(out.pathOf(ref));
    return ref;
  }

  // Notes the id of the file system of the open folder `fd` the first
  // time the scan meets its device.
  void noteFileSystem(int fd, uint64_t device) {
    for (const auto& known : out.fileSystems) {
      if (known.first == device) return;
    }
    out.fileSystems.emplace_back(device, fileSystemIdOf(fd));
  }

  // Whether a link at `logical` (ending in "/") whose destination is gone
  // led to a folder: one was remembered for it, or the store holds a folder
  // there.
  bool wasFolderLink(const std::string& logical) const {
    return (self.linkTargetAt_ && self.linkTargetAt_(logical) != nullptr) ||
           (self.isKnownPath_ && self.isKnownPath_(logical));
  }

  // The link to a folder at `logical` is not followed this pass: nothing
  // below it may read as deleted, and what is remembered of it stays.
  void waitForLink(const std::string& logical, std::string warning) {
    out.linkWarnings.push_back(warning);
    warn(std::move(warning));
    out.unlistedFolders.push_back(logical);
    out.waitingLinks.push_back(logical);
  }

  // Lists one folder; its subfolders are scanned after its own descriptor
  // is closed, so deep trees never hold more than one open folder.
  // `atLink`: the folder is the destination of a link at `logical`.
  void scanFolder(const std::string& physical, const std::string& logical, bool linked,
                  bool followLink, bool atLink) {
    int fd = -1;
    bool heldTop = false;
    if (!linked && self.root_ && physical.starts_with(self.root_->path())) {
      // Below the folder the pass holds, with no link on the way.
      heldTop = physical == self.root_->path();
      const int e = localfs::openFolder(*self.root_, physical, fd);
      if (e != 0) errno = e;
    } else {
      fd = ::open(physical.c_str(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    }
    if (fd < 0 && heldTop) {
      // The held folder cannot be listed (nothing is held): nothing below
      // it may read as deleted.
      out.unlistedFolders.push_back(logical);
      return;
    }
    if (fd < 0 && atLink) {
      const int e = errno;
      waitForLink(logical, e == ENOENT ? stringWithFormat(kLinkTargetMissing, logical)
                                       : stringWithFormat(kFolderUnreadable, logical,
                                                          std::string(std::strerror(e))));
      return;
    }
    if (fd < 0) {
      if (errno != ENOENT) {
        warn(stringWithFormat(kFolderUnreadable, logical, std::string(std::strerror(errno))));
        out.unlistedFolders.push_back(logical);
      }
      return;
    }
    struct statx self_st {};
    const bool selfKnown = ::statx(fd, "", AT_EMPTY_PATH, kStatMask, &self_st) == 0;
    if (selfKnown) {
      ancestors.push_back(devInoOf(self_st));
      noteFileSystem(fd, deviceOf(self_st));
    } else {
      ancestors.push_back({0, 0, 0});
    }
    // A link is followed only into the folder it led to before (compared
    // on the folder opened here, the one listed), or into any folder when
    // nothing is remembered for it. Where the file system keeps no birth
    // times the same file system and inode count as that folder (its inode
    // goes to another folder only once that folder is deleted), and so does
    // the same inode where the file system cannot be told (no lasting id:
    // a FUSE disk mounted again comes under another device number).
    bool elsewhere = false;
    DiskIdentity now;
    if (atLink) {
      const DiskIdentity* was = self.linkTargetAt_ ? self.linkTargetAt_(logical) : nullptr;
      if (selfKnown) now = identityFromStatx(self_st, out.fileSystemOf(deviceOf(self_st)));
      if (was && (!selfKnown || otherItem(*was, now))) {
        elsewhere = true;
      } else if (selfKnown) {
        out.linkTargets.emplace_back(logical, now);
      }
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      warn(stringWithFormat(kFolderUnreadable, logical, std::string(std::strerror(errno))));
      out.unlistedFolders.push_back(logical);
      ::close(fd);
      ancestors.pop_back();
      return;
    }
    std::vector<Entry> entries;
    struct statx own {};
    struct statx target {};
    // Only ENOENT means an entry is gone. Any other failure (a folder that
    // may be listed but not searched gives EACCES for every entry), or a
    // listing that breaks off, leaves the folder's contents unknown: it is
    // then treated as an unlistable folder, nothing below it compared.
    int unknownErr = 0;
    for (;;) {
      errno = 0;
      struct dirent* d = ::readdir(dir);
      if (!d) {
        if (errno != 0) unknownErr = errno;
        break;
      }
      const char* n = d->d_name;
      if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
      if (shouldIgnore(n)) continue;
      if (!isAscii(n) && !isWellFormedUtf8(n)) {
        // The service keeps UTF-8 names only: such an item is left on disk
        // as it is, never renamed and never sent.
        warnBadName(logical, n);
        continue;
      }
      if (::statx(fd, n, AT_SYMLINK_NOFOLLOW, kStatMask, &own) != 0) {
        if (errno == ENOENT) continue;  // vanished
        unknownErr = errno;
        break;
      }
      Entry e;
      e.name = n;
      const struct statx* what = &own;
      if (S_ISLNK(own.stx_mode)) {
        e.isLink = true;
        if (::statx(fd, n, 0, kStatMask, &target) != 0) {
          if (errno != ENOENT) {
            unknownErr = errno;
            break;
          }
          // Dangling. A link that led to a folder stays listed as that
          // folder, its contents unknown: its destination may come back (a
          // folder moved away, a disk not mounted).
          e.isDir = true;
          if (!wasFolderLink(logicalOf(logical, e)) || isExcluded(logicalOf(logical, e))) continue;
          e.waiting = true;
          e.createTime = birthTimeMillis(own);
          e.modifyTime = modifyMillis(own);
          e.device = deviceOf(own);
          e.inode = own.stx_ino;
          entries.push_back(std::move(e));
          continue;
        }
        const std::string dest = readLink(fd, e.name);
        if (dest.empty()) continue;
        e.physical = dest[0] == '/' ? dest : physical + dest;
        what = &target;
      }
      e.isDir = S_ISDIR(what->stx_mode);
      if (!e.isDir && !S_ISREG(what->stx_mode)) continue;  // pipes, sockets, devices
      if (e.isDir) {
        if (!e.isLink) e.physical = physical + e.name;
        if (e.physical.back() != '/') e.physical += '/';
        if (isExcluded(logicalOf(logical, e))) continue;
        if (std::find(ancestors.begin(), ancestors.end(), devInoOf(*what)) != ancestors.end()) {
          warn(stringWithFormat(kLinkCycleSkipped, logicalOf(logical, e)));
          continue;
        }
        e.createTime = birthTimeMillis(own);
        e.modifyTime = modifyMillis(own);
        e.device = deviceOf(own);
        e.inode = own.stx_ino;
      } else {
        if (self.checkFiles_ && isExcluded(logicalOf(logical, e))) continue;
        e.size = static_cast<int64_t>(what->stx_size);
        e.createTime = birthTimeMillis(*what);
        e.modifyTime = modifyMillis(*what);
        e.mode = what->stx_mode & 0777;
        e.device = deviceOf(*what);
        e.inode = what->stx_ino;
      }
      entries.push_back(std::move(e));
      // Of another folder behind a link only its being empty counts.
      if (elsewhere) break;
    }
    ::closedir(dir);
    if (elsewhere) {
      ancestors.pop_back();
      if (unknownErr == 0 && entries.empty()) {
        // An empty mount point, an empty folder put in the old one's
        // place: nothing of what was synced there is deleted, nothing is
        // downloaded into it.
        waitForLink(logical, stringWithFormat(kLinkTargetEmpty, logical));
        return;
      }
      if (unknownErr != 0 || !now.known()) {
        // Not known to be another folder holding files: it waits as a
        // folder that cannot be read.
        waitForLink(logical,
                    stringWithFormat(kFolderUnreadable, logical,
                                     std::string(std::strerror(unknownErr ? unknownErr : EIO))));
        return;
      }
      // Another folder holding files: none of the store's rows below the
      // link describe it. Its contents take no part in this pass; the
      // caller merges them with the service's as a first sync would.
      out.unlistedFolders.push_back(logical);
      out.waitingLinks.push_back(logical);
      out.linksElsewhere.emplace_back(logical, now);
      return;
    }
    if (unknownErr != 0) {
      // Nothing of it is listed: an entry listed against store rows that
      // take no part would read as new.
      warn(stringWithFormat(kFolderUnreadable, logical, std::string(std::strerror(unknownErr))));
      out.unlistedFolders.push_back(logical);
      ancestors.pop_back();
      return;
    }
    parkTwins(logical, entries);

    std::vector<SubFolder> subFolders;
    for (Entry& e : entries) {
      if (e.parked) continue;
      if (e.isDir) {
        LocalScanFolder f;
        f.path = addPath(logical, e.name, true);
        f.createTime = e.createTime;
        f.modifyTime = e.modifyTime;
        f.device = e.device;
        f.inode = e.inode;
        out.folders.push_back(f);
        if (e.waiting) {
          const std::string path(out.pathOf(f.path));
          waitForLink(path, stringWithFormat(kLinkTargetMissing, path));
          continue;
        }
        subFolders.push_back(
            {std::move(e.physical), std::string(out.pathOf(f.path)), linked || e.isLink, e.isLink});
        continue;
      }
      LocalScanFile f;
      f.path = addPath(logical, e.name, false);
      f.size = e.size;
      f.createTime = e.createTime;
      f.modifyTime = e.modifyTime;
      f.mode = e.mode;
      f.device = e.device;
      f.inode = e.inode;
      if (linked || e.isLink) {
        f.refIndex = static_cast<int32_t>(out.refPaths.size());
        out.refPaths.push_back(e.isLink ? std::move(e.physical) : physical + e.name);
      }
      out.files.push_back(f);
    }
    entries.clear();
    for (const SubFolder& s : subFolders) {
      scanFolder(s.physical, s.logical, s.linked, true, s.atLink);
    }
    ancestors.pop_back();
  }

  // Names of one folder that the service would take for the same name:
  // keep the one the store knows, else the first in byte order; park the
  // rest with a warning naming both.
  void parkTwins(const std::string& logical, std::vector<Entry>& entries) {
    if (entries.size() < 2) return;
    // Almost every folder has no twins: rule that out on hashes of the keys
    // before building any key text.
    std::vector<uint64_t> hashes;
    hashes.reserve(entries.size());
    for (const Entry& e : entries) hashes.push_back(twinHash(e.name));
    std::sort(hashes.begin(), hashes.end());
    if (std::adjacent_find(hashes.begin(), hashes.end()) == hashes.end()) return;

    std::unordered_map<std::string, size_t> byKey;
    byKey.reserve(entries.size());
    std::vector<std::vector<size_t>> groups;
    for (size_t i = 0; i < entries.size(); ++i) {
      auto [it, inserted] = byKey.emplace(twinKey(entries[i].name), groups.size());
      if (inserted) groups.emplace_back();
      groups[it->second].push_back(i);
    }
    if (groups.size() == entries.size()) return;
    for (auto& group : groups) {
      if (group.size() < 2) continue;
      std::sort(group.begin(), group.end(),
                [&](size_t a, size_t b) { return entries[a].name < entries[b].name; });
      size_t keep = group.front();
      if (self.isKnownPath_) {
        for (size_t i : group) {
          if (self.isKnownPath_(logicalOf(logical, entries[i]))) {
            keep = i;
            break;
          }
        }
      }
      for (size_t i : group) {
        if (i == keep) continue;
        entries[i].parked = true;
        out.protectedPaths.push_back(logicalOf(logical, entries[i]));
        warn(stringWithFormat(kNameTwinParked, logicalOf(logical, entries[i]),
                              logicalOf(logical, entries[keep])));
      }
    }
  }
};

LocalTreeScanner::LocalTreeScanner(std::vector<std::string> ignorePaths,
                                   std::function<bool(const std::string&)> isKnownPath)
    : ignorePaths_(std::move(ignorePaths)), isKnownPath_(std::move(isKnownPath)) {
  for (const auto& p : ignorePaths_) {
    if (p.empty() || p.back() != '/') checkFiles_ = true;
  }
}

void LocalTreeScanner::scan(const std::string& folderPath, const std::string* logicalPath,
                            LocalScanResult& out) {
  Impl impl{*this, out, {}};
  const bool linked = logicalPath != nullptr;
  impl.scanFolder(folderPath, linked ? *logicalPath : folderPath, linked, true, false);
}

}  // namespace vx
