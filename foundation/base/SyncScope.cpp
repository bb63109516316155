#include "foundation/base/SyncScope.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "foundation/base/UnicodeText.h"

namespace vx {

namespace {

// Sorted by plain byte order for the binary search; fixed at compile time,
// so lookups need neither a lock nor a first-use guard.
// ".movari.root" (and the name it is written under first) is the sync
// folder's own mark, never synchronised.
constexpr std::array<std::string_view, 7> kFileFilterArray = {
    ".ds_store",   ".movari", ".movari.root", ".movari.root.new",
    "desktop.ini", "icon\r",  "thumbs.db"};
static_assert(std::is_sorted(kFileFilterArray.begin(), kFileFilterArray.end()));

}  // namespace

bool shouldIgnore(std::string_view name) {
  std::string lower = unicodeLowercase(name);
  std::string_view n = lower;
  if (std::binary_search(kFileFilterArray.begin(), kFileFilterArray.end(), n)) return true;
  if (n.starts_with("~$")) return true;
  if (n.size() > 4 && n.starts_with("~") && n.ends_with(".tmp")) return true;
  return n == ".";
}

bool isPathExcluded(std::string_view path, const std::vector<std::string>& excludeDirs) {
  if (excludeDirs.empty()) return false;
  // The path is lowered and composed once; ASCII entries are already in
  // canonical form, so only the others need composing.
  std::string canonicalPath = canonicalForm(unicodeLowercase(path));
  for (const std::string& entry : excludeDirs) {
    bool match = isAscii(entry)
                     ? hasCanonicalPrefixOfCanonical(canonicalPath, entry)
                     : hasCanonicalPrefixOfCanonical(canonicalPath, canonicalForm(entry));
    if (match) return true;
  }
  return false;
}

int64_t millisFromFileTime(int64_t seconds, int64_t nanoseconds) {
  // Whole nanoseconds first, then one division, which truncates toward zero.
  __int128 ns = static_cast<__int128>(seconds) * 1000000000 + nanoseconds;
  return static_cast<int64_t>(ns / 1000000);
}

namespace {

QVResult judgeStatus(const struct statx& stx, int64_t fileSize,
                     int64_t fileModifyTime) {  // File systems without a birth time report none;
                                                // such a file cannot be
  // judged to predate 1970.
  if ((stx.stx_mask & STATX_BTIME) &&
      millisFromFileTime(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec) < 0) {
    return kQVFileAccessErr;
  }
  if (millisFromFileTime(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec) != fileModifyTime) {
    return kQVTaskCancelled;
  }
  if (static_cast<int64_t>(stx.stx_size) != fileSize) return kQVTaskCancelled;
  return kQVSuccess;
}

}  // namespace

QVResult validateFileStatus(const std::string& absPath, int64_t fileSize, int64_t fileModifyTime) {
  struct statx stx {};
  if (::statx(AT_FDCWD, absPath.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
    return kQVTaskCancelled;
  }
  int fd = ::open(absPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return kQVFileAccessErr;
  ::close(fd);
  return judgeStatus(stx, fileSize, fileModifyTime);
}

QVResult validateOpenFileStatus(int fd, int64_t fileSize, int64_t fileModifyTime) {
  struct statx stx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0 ||
      !S_ISREG(stx.stx_mode) || stx.stx_nlink == 0) {
    return kQVTaskCancelled;
  }
  return judgeStatus(stx, fileSize, fileModifyTime);
}

QVResult delDirWithIgnoreCheck(const std::string& folderPath) {
  namespace fs = std::filesystem;
  // A trailing "/" would make the look-up follow a link at the last name.
  std::string path = folderPath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::error_code ec;
  fs::file_status st = fs::symlink_status(path, ec);
  if (ec || !fs::exists(st)) return kQVSuccess;
  // Nothing is deleted through a link: neither its target's contents nor
  // the link standing where a folder was.
  if (fs::is_symlink(st)) return kQVFileAccessErr;
  if (fs::is_directory(st)) {
    fs::recursive_directory_iterator it(path, fs::directory_options::none, ec);
    if (ec) return kQVFileAccessErr;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!shouldIgnore(it->path().filename().native())) return kQVFileAccessErr;
    }
    // A listing that broke off part-way has not seen every entry.
    if (ec) return kQVFileAccessErr;
  }
  fs::remove_all(path, ec);
  return ec ? kQVFileAccessErr : kQVSuccess;
}

}  // namespace vx
