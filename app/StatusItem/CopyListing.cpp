#include "app/StatusItem/CopyListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/UniqueFd.h"

namespace vx {

using platform::UniqueFd;

namespace {

// Folders above this many levels are not looked at (no real tree is that
// deep; it only bounds the walk).
constexpr int kMaxDepth = 4096;

// Opens the entry `name` of `dir` for reading without following a link;
// O_NONBLOCK so that a pipe swapped in meanwhile cannot hold the copy.
int openEntry(int dir, const char* name) {
  return ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

std::vector<FileId> folderAndAbove(int fd) {
  std::vector<FileId> ids;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return ids;
  ids.push_back(idOf(st));
  int current = fd;
  UniqueFd held;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    // O_PATH: a folder one may pass through but not list still counts.
    UniqueFd parent(::openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid() || ::fstat(parent.get(), &st) != 0) break;
    if (idOf(st) == ids.back()) break;  // "/" is its own parent
    ids.push_back(idOf(st));
    current = parent.get();
    held = std::move(parent);
  }
  return ids;
}

namespace {

// Lists the folder open as `owned` (taken over), one descriptor per level.
int listOpened(UniqueFd owned, const std::vector<FileId>& forbidden, size_t pathRoom,
               ListedEntry& into, size_t& leftOut) {
  const std::unique_ptr<DIR, int (*)(DIR*)> list(::fdopendir(owned.get()), &::closedir);
  if (!list) return errno;
  owned.release();  // the listing closes it now
  const int folder = ::dirfd(list.get());
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(list.get());
    if (entry == nullptr) return errno;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // "/" and the name, within what the paths below the root may take.
    if (name.size() + 1 > pathRoom) return ENAMETOOLONG;
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Removed since the folder was read (another program's temporary
      // file, say): there is nothing to list.
      if (errno == ENOENT) continue;
      return errno;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      ++leftOut;
      continue;
    }
    ListedEntry listed{name, idOf(st), S_ISDIR(st.st_mode), {}};
    if (listed.folder) {
      UniqueFd sub(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      // Swapped for a link or a file since it was looked at: not listed.
      if (!sub.valid() && (errno == ELOOP || errno == ENOTDIR)) {
        ++leftOut;
        continue;
      }
      if (!sub.valid() && errno == ENOENT) continue;  // removed since it was looked at
      if (!sub.valid()) return errno;
      struct stat opened {};
      if (::fstat(sub.get(), &opened) != 0) return errno;
      // The folder as opened is what is judged: a mount point shows the
      // mounted folder, which is what a copy would read.
      if (containsId(forbidden, idOf(opened))) return kListingMetForbidden;
      if (idOf(opened) != listed.id) {
        ++leftOut;
        continue;
      }
      const int error =
          listOpened(std::move(sub), forbidden, pathRoom - name.size() - 1, listed, leftOut);
      if (error != 0) return error;
    }
    into.entries.push_back(std::move(listed));
  }
}

}  // namespace

int listTree(int folder, const std::vector<FileId>& forbidden, size_t pathRoom, ListedEntry& into,
             size_t& leftOut) {
  // A description of its own, so the listing moves no offset the caller's
  // descriptor shares.
  UniqueFd own(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own.valid()) return errno;
  return listOpened(std::move(own), forbidden, pathRoom, into, leftOut);
}

int copyListed(int from, int to, const ListedEntry& listed, const std::string& prefix,
               CopySkips& skips) {
  for (const ListedEntry& entry : listed.entries) {
    const UniqueFd in(openEntry(from, entry.name.c_str()));
    // Gone since the listing (removed, or moved away): left out, and named,
    // so the user knows what the copy does not hold.
    if (!in.valid() && errno == ENOENT) {
      skips.gone.push_back(prefix + entry.name);
      continue;
    }
    // Became a link (ELOOP) or a socket (ENXIO): not copied, as if listed so.
    if (!in.valid() && (errno == ELOOP || errno == ENXIO)) {
      ++skips.leftOut;
      continue;
    }
    if (!in.valid()) return errno;
    struct stat opened {};
    if (::fstat(in.get(), &opened) != 0) return errno;
    // Only what was listed and judged is copied: anything else that now
    // stands under this name (a view of the copy's own destination, say)
    // is left out.
    if (idOf(opened) != entry.id || S_ISDIR(opened.st_mode) != entry.folder ||
        (!entry.folder && !S_ISREG(opened.st_mode))) {
      ++skips.leftOut;
      continue;
    }
    int error = 0;
    if (!entry.folder) {
      error = copyFile(in.get(), to, entry.name.c_str(), opened);
    } else {
      if (::mkdirat(to, entry.name.c_str(), folderMode(opened)) != 0) return errno;
      const UniqueFd made(
          ::openat(to, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!made.valid()) return errno;
      error = copyListed(in.get(), made.get(), entry, prefix + entry.name + "/", skips);
    }
    if (error != 0) return error;
  }
  return 0;
}

int copyFile(int in, int dir, const char* name, const struct stat& st) {
  const UniqueFd out(::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              (st.st_mode & 0777) | 0600));
  if (!out.valid()) return errno;
  char buffer[1 << 16];
  // The size at the open bounds the copy: what another program appends
  // meanwhile is not followed (a log that never stops growing would
  // otherwise fill the disk). A file that shrinks ends at its end.
  off_t left = st.st_size;
  while (left > 0) {
    const size_t want =
        left < static_cast<off_t>(sizeof buffer) ? static_cast<size_t>(left) : sizeof buffer;
    const ssize_t n = ::read(in, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    left -= n;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno;
      done += w;
    }
  }
  return 0;
}

}  // namespace vx
