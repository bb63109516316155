#include "sync/engine/LocalTreeScanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "foundation/base/Log.h"
#include "foundation/base/StringFormat.h"
#include "foundation/base/SyncScope.h"
#include "foundation/base/UnicodeText.h"

namespace vx {

namespace {

constexpr unsigned kStatMask =
    STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_BTIME;

int64_t birthMillis(const struct statx& st) {
  return (st.stx_mask & STATX_BTIME) ? millisFromFileTime(st.stx_btime.tv_sec, st.stx_btime.tv_nsec)
                                     : 0;
}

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

struct Entry {
  std::string name;
  struct statx own {};     // the entry itself (a link's own times)
  struct statx target {};  // what it leads to (the entry itself when no link)
  bool isLink = false;
  bool isDir = false;
  std::string physical;  // where the content lies (a link's resolved destination)
  std::string logical;   // the record's path (folders end in "/")
  bool parked = false;
};

struct SubFolder {
  std::string physical;  // ends in "/"
  std::string logical;   // ends in "/"
  bool linked;           // reached through a link: files carry physical paths
};

}  // namespace

struct LocalTreeScanner::Impl {
  const LocalTreeScanner& self;
  LocalScanResult& out;
  std::vector<DevIno> ancestors;

  void warn(std::string text) {
    VXLogError("%@", text);
    out.warnings.push_back(std::move(text));
  }

  bool isExcluded(const std::string& path) const { return isPathExcluded(path, self.ignorePaths_); }

  // Lists one folder; its subfolders are scanned after its own descriptor
  // is closed, so deep trees never hold more than one open folder.
  void scanFolder(const std::string& physical, const std::string& logical, bool linked,
                  bool followLink) {
    int fd = ::open(physical.c_str(),
                    O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) {
      if (errno != ENOENT) {
        warn(stringWithFormat(kFolderUnreadable, logical, std::string(std::strerror(errno))));
        out.unlistedFolders.push_back(logical);
      }
      return;
    }
    struct statx self_st {};
    if (::statx(fd, "", AT_EMPTY_PATH, kStatMask, &self_st) == 0) {
      ancestors.push_back(devInoOf(self_st));
    } else {
      ancestors.push_back({0, 0, 0});
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      ancestors.pop_back();
      return;
    }
    std::vector<Entry> entries;
    errno = 0;
    while (struct dirent* d = ::readdir(dir)) {
      const char* n = d->d_name;
      if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
      if (shouldIgnore(n)) continue;
      Entry e;
      e.name = n;
      if (::statx(fd, n, AT_SYMLINK_NOFOLLOW, kStatMask, &e.own) != 0) continue;  // vanished
      e.target = e.own;
      if (S_ISLNK(e.own.stx_mode)) {
        e.isLink = true;
        if (::statx(fd, n, 0, kStatMask, &e.target) != 0) continue;  // dangling
        const std::string dest = readLink(fd, e.name);
        if (dest.empty()) continue;
        e.physical = dest[0] == '/' ? dest : physical + dest;
      } else {
        e.physical = physical + e.name;
      }
      e.isDir = S_ISDIR(e.target.stx_mode);
      if (!e.isDir && !S_ISREG(e.target.stx_mode)) continue;  // pipes, sockets, devices
      e.logical = logical + e.name;
      if (e.isDir) {
        e.logical += '/';
        if (e.physical.back() != '/') e.physical += '/';
        if (isExcluded(e.logical)) continue;
        if (std::find(ancestors.begin(), ancestors.end(), devInoOf(e.target)) != ancestors.end()) {
          warn(stringWithFormat(kLinkCycleSkipped, e.logical));
          continue;
        }
      } else if (self.checkFiles_ && isExcluded(e.logical)) {
        continue;
      }
      entries.push_back(std::move(e));
    }
    ::closedir(dir);
    parkTwins(entries);

    std::vector<SubFolder> subFolders;
    for (Entry& e : entries) {
      if (e.parked) continue;
      if (e.isDir) {
        QVDirInfo d;
        d.dirName = e.name;
        d.dirAbsPath = e.logical;
        d.dirCreateTime = birthMillis(e.own);
        d.dirModifyTime = modifyMillis(e.own);
        out.folders.push_back(std::move(d));
        subFolders.push_back({std::move(e.physical), std::move(e.logical), linked || e.isLink});
        continue;
      }
      QVFileInfo f;
      const size_t dot = e.name.rfind('.');
      if (dot == std::string::npos) {
        f.fileName = e.name;
      } else {
        f.fileName = e.name.substr(0, dot);
        f.fileExt = e.name.substr(dot + 1);
      }
      f.fileSize = static_cast<int64_t>(e.target.stx_size);
      f.fileCreateTime = birthMillis(e.target);
      f.fileModifyTime = modifyMillis(e.target);
      f.fileAttribute = e.target.stx_mode & 0777;
      f.fileAbsPath = std::move(e.logical);
      if (linked || e.isLink) f.fileRefAbsPath = std::move(e.physical);
      out.files.push_back(std::move(f));
    }
    entries.clear();
    for (const SubFolder& s : subFolders) {
      scanFolder(s.physical, s.logical, s.linked, true);
    }
    ancestors.pop_back();
  }

  // Names of one folder that the service would take for the same name:
  // keep the one the store knows, else the first in byte order; park the
  // rest with a warning naming both.
  void parkTwins(std::vector<Entry>& entries) {
    if (entries.size() < 2) return;
    std::unordered_map<std::string, size_t> byKey;
    byKey.reserve(entries.size());
    std::vector<std::vector<size_t>> groups;
    std::vector<size_t> groupOf(entries.size());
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
          if (self.isKnownPath_(entries[i].logical)) {
            keep = i;
            break;
          }
        }
      }
      for (size_t i : group) {
        if (i == keep) continue;
        entries[i].parked = true;
        out.protectedPaths.push_back(entries[i].logical);
        warn(stringWithFormat(kNameTwinParked, entries[i].logical, entries[keep].logical));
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
  out.folders.reserve(1000);
  out.files.reserve(1000);
  const bool linked = logicalPath != nullptr;
  impl.scanFolder(folderPath, linked ? *logicalPath : folderPath, linked, true);
}

}  // namespace vx
