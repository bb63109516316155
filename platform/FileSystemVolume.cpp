#include "platform/FileSystemVolume.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/UniqueFd.h"

namespace vx::platform {

namespace volume_detail {

namespace {

bool isOctalDigit(char c) { return c >= '0' && c <= '7'; }

int udevHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The kernel writes space, tab, newline and backslash in mountinfo fields
// as a backslash and three octal digits.
std::string unescapeOctal(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && isOctalDigit(s[i + 1]) && isOctalDigit(s[i + 2]) &&
        isOctalDigit(s[i + 3])) {
      out.push_back(
          static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The next field of `line` separated by spaces, from `at` on.
std::string_view nextMountField(std::string_view line, size_t& at) {
  while (at < line.size() && line[at] == ' ') ++at;
  const size_t start = at;
  while (at < line.size() && line[at] != ' ') ++at;
  return line.substr(start, at - start);
}

bool parseDecimalField(std::string_view s, uint64_t& out) {
  if (s.empty()) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

}  // namespace

bool parseMountInfoLine(std::string_view line, uint64_t& major, uint64_t& minor,
                        std::string& source) {
  // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw": mount
  // id, parent id, major:minor, root, mount point, options, optional
  // fields up to "-", then type, source, super options.
  size_t at = 0;
  (void)nextMountField(line, at);
  (void)nextMountField(line, at);
  const std::string_view device = nextMountField(line, at);
  const size_t colon = device.find(':');
  if (colon == std::string_view::npos || !parseDecimalField(device.substr(0, colon), major) ||
      !parseDecimalField(device.substr(colon + 1), minor)) {
    return false;
  }
  for (;;) {
    const std::string_view f = nextMountField(line, at);
    if (f.empty()) return false;
    if (f == "-") break;
  }
  if (nextMountField(line, at).empty()) return false;  // the type
  const std::string_view src = nextMountField(line, at);
  if (src.empty()) return false;
  source = unescapeOctal(src);
  return true;
}

std::string unescapeUdevName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
        udevHexDigit(name[i + 2]) >= 0 && udevHexDigit(name[i + 3]) >= 0) {
      out.push_back(
          static_cast<char>((udevHexDigit(name[i + 2]) << 4) | udevHexDigit(name[i + 3])));
      i += 3;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

uint64_t idOfUuid(std::string_view uuid) {
  // FNV-1a over a prefix of its own, so the value never meets an f_fsid by
  // design, only by chance.
  uint64_t h = 14695981039346656037ull;
  auto add = [&](unsigned char c) {
    h ^= c;
    h *= 1099511628211ull;
  };
  for (char c : std::string_view("uuid:")) add(static_cast<unsigned char>(c));
  for (char c : uuid) add(static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c))));
  return h == 0 ? 1 : h;
}

}  // namespace volume_detail

namespace {

constexpr unsigned long kExtMagic = 0xEF53;
constexpr unsigned long kBtrfsMagic = 0x9123683E;

uint64_t fsidOf(const struct statfs& sf) {
  uint32_t halves[2] = {0, 0};
  static_assert(sizeof(sf.f_fsid) == sizeof(halves));
  std::memcpy(halves, &sf.f_fsid, sizeof(halves));
  return (static_cast<uint64_t>(halves[0]) << 32) | halves[1];
}

// The block device behind the file system on `device` (st_dev) and a path
// of it, from this process's mount table: the mount of that device whose
// source is a block device node (for most disks the device itself; for a
// FUSE file system on a disk, such as ntfs-3g, the disk it reads).
std::optional<std::pair<dev_t, std::string>> blockDeviceOf(dev_t device) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  std::string source;
  while (std::getline(in, line)) {
    uint64_t maj = 0;
    uint64_t min = 0;
    if (!volume_detail::parseMountInfoLine(line, maj, min, source)) continue;
    if (::makedev(static_cast<unsigned>(maj), static_cast<unsigned>(min)) != device) continue;
    if (!source.starts_with("/dev/")) continue;
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
    if (::major(device) != 0 && st.st_rdev != device) continue;
    return std::make_pair(st.st_rdev, source);
  }
  return std::nullopt;
}

// The UUID udev named a link of /dev/disk/by-uuid after for `block`.
std::optional<std::string> uuidFromUdev(dev_t block) {
  const char* dirPath = "/dev/disk/by-uuid";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(dirPath), ::closedir);
  if (!dir) return std::nullopt;
  while (struct dirent* d = ::readdir(dir.get())) {
    if (d->d_name[0] == '.') continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir.get()), d->d_name, &st, 0) != 0) continue;
    if (S_ISBLK(st.st_mode) && st.st_rdev == block) {
      return volume_detail::unescapeUdevName(d->d_name);
    }
  }
  return std::nullopt;
}

// The UUID of the file system on the block device at `path`, read from
// the device (needs read access to it).
std::optional<std::string> uuidFromProbe(const std::string& path) {
  std::unique_ptr<blkid_struct_probe, void (*)(blkid_probe)> probe(
      ::blkid_new_probe_from_filename(path.c_str()), ::blkid_free_probe);
  if (!probe) return std::nullopt;
  ::blkid_probe_enable_superblocks(probe.get(), 1);
  ::blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_UUID);
  ::blkid_probe_enable_partitions(probe.get(), 0);
  if (::blkid_do_safeprobe(probe.get()) != 0) return std::nullopt;
  const char* value = nullptr;
  size_t length = 0;
  if (::blkid_probe_lookup_value(probe.get(), "UUID", &value, &length) != 0 || !value) {
    return std::nullopt;
  }
  std::string uuid(value, ::strnlen(value, length));
  if (uuid.empty()) return std::nullopt;
  return uuid;
}

uint64_t lookUp(dev_t device) {
  const auto block = blockDeviceOf(device);
  if (!block) return 0;
  std::optional<std::string> uuid = uuidFromUdev(block->first);
  if (!uuid) uuid = uuidFromProbe(block->second);
  return uuid ? volume_detail::idOfUuid(*uuid) : 0;
}

// What was looked up per device number, valid while the mount table stays
// as it was: a disk replugged or another one mounted on a freed device
// number changes it (poll() on mountinfo tells), and the whole memory is
// dropped.
class Remembered {
 public:
  uint64_t of(dev_t device) {
    std::lock_guard lock(mutex_);
    // A process that entered another mount namespace sees another table,
    // whose changes the old descriptor does not report.
    struct stat ns {};
    const ino_t space = ::stat("/proc/self/ns/mnt", &ns) == 0 ? ns.st_ino : 0;
    if (!watch_.valid() || space != space_) {
      watch_ = UniqueFd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
      space_ = space;
      byDevice_.clear();
    } else if (mountsChanged()) {
      byDevice_.clear();
    }
    if (auto it = byDevice_.find(device); it != byDevice_.end()) return it->second;
    const uint64_t id = lookUp(device);
    // Without a way to see the table change, nothing is remembered.
    if (watch_.valid()) byDevice_.emplace(device, id);
    return id;
  }

 private:
  bool mountsChanged() const {
    struct pollfd p {};
    p.fd = watch_.get();
    p.events = POLLPRI;
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR)) != 0;
  }

  std::mutex mutex_;
  UniqueFd watch_;
  ino_t space_ = 0;
  std::unordered_map<dev_t, uint64_t> byDevice_;
};

}  // namespace

uint64_t lastingFileSystemIdOf(int fd) {
  struct statfs sf {};
  if (::fstatfs(fd, &sf) != 0) return 0;
  const auto type = static_cast<unsigned long>(sf.f_type);
  if (type == kExtMagic || type == kBtrfsMagic) return fsidOf(sf);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  static Remembered remembered;
  return remembered.of(st.st_dev);
}

}  // namespace vx::platform
