#include "app/StatusItem/RootCopier.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/StatusItem/StatusTexts.h"
#include "foundation/base/PathSafety.h"

namespace vx {

namespace {

// Items named one by one in a failure outcome; the rest are counted.
constexpr size_t kFailuresNamed = 5;

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string lastComponent(const std::string& path) {
  const std::string trimmed = withoutTrailingSlash(path);
  const auto slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

template <typename... Args>
std::string format(const char* pattern, Args... args) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, pattern, args...);
  return buffer;
}

// An error of the copy of its own: a folder of the copy is the root folder.
constexpr int kMetTheRoot = -1;

std::string errorText(int error) {
  switch (error) {
    case kMetTheRoot:
      return kCopyErrorHoldsRoot;
    case EEXIST:
      return kCopyErrorExists;
    case ENOENT:
    case ENOTDIR:
      return kCopyErrorMissing;
    case EACCES:
    case EPERM:
    case EROFS:
      return kCopyErrorNoAccess;
    case ENOSPC:
    case EDQUOT:
      return kCopyErrorNoSpace;
    case ENAMETOOLONG:
      return kCopyErrorNameTooLong;
    default:
      return format(kCopyErrorOtherFormat, error);
  }
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// A file or folder as the kernel knows it, whatever path led to it.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

FileId idOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// Folders above this many levels are not looked at (no real tree is that
// deep; it only bounds the walk).
constexpr int kMaxDepth = 4096;

// The identities of the open folder `fd` and of every folder above it, up
// to "/", each found through ".." of the one below: the physical place,
// not the path text. Empty when the first one cannot be read.
std::vector<FileId> folderAndAbove(int fd) {
  std::vector<FileId> ids;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return ids;
  ids.push_back(idOf(st));
  int current = fd;
  std::unique_ptr<Fd> held;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    // O_PATH: a folder one may pass through but not list still counts.
    auto parent = std::make_unique<Fd>(::openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (parent->fd < 0 || ::fstat(parent->fd, &st) != 0) break;
    if (idOf(st) == ids.back()) break;  // "/" is its own parent
    ids.push_back(idOf(st));
    current = parent->fd;
    held = std::move(parent);
  }
  return ids;
}

bool contains(const std::vector<FileId>& ids, const FileId& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The permission bits a copied folder is made with: the source's, always
// open to its owner so it can be filled (the user's umask still applies).
mode_t folderMode(const struct stat& st) { return (st.st_mode & 0777) | 0700; }

// Writes everything `in` holds into the new file `name` of `dir`; an errno
// value, 0 on success. Never overwrites: the name must not exist.
int copyFile(int in, int dir, const char* name, const struct stat& st) {
  const Fd out(::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        (st.st_mode & 0777) | 0600));
  if (out.fd < 0) return errno;
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.fd, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno;
      done += w;
    }
  }
  return 0;
}

// Copies the contents of the open folder `from` into the open folder `to`.
// Every entry is opened without following links and checked again after
// opening, so an entry swapped for a link meanwhile is left out too. A
// folder that is the root (a mount of it, say) ends the copy with
// kMetTheRoot: the copy would otherwise grow inside itself without end.
int copyContents(int from, int to, const FileId& root, size_t& leftOut) {
  const int listFd = ::dup(from);
  if (listFd < 0) return errno;
  const std::unique_ptr<DIR, int (*)(DIR*)> list(::fdopendir(listFd), &::closedir);
  if (!list) {
    const int error = errno;
    ::close(listFd);
    return error;
  }
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(list.get());
    if (entry == nullptr) return errno;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      ++leftOut;
      continue;
    }
    const Fd in(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (in.fd < 0 && errno == ELOOP) {
      ++leftOut;
      continue;
    }
    if (in.fd < 0) return errno;
    if (::fstat(in.fd, &opened) != 0) return errno;
    if (opened.st_ino != st.st_ino || opened.st_dev != st.st_dev ||
        (opened.st_mode & S_IFMT) != (st.st_mode & S_IFMT)) {
      ++leftOut;
      continue;
    }
    int error = 0;
    if (S_ISREG(opened.st_mode)) {
      error = copyFile(in.fd, to, name.c_str(), opened);
    } else {
      if (idOf(opened) == root) return kMetTheRoot;
      if (::mkdirat(to, name.c_str(), folderMode(opened)) != 0) return errno;
      const Fd sub(::openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.fd < 0) return errno;
      error = copyContents(in.fd, sub.fd, root, leftOut);
    }
    if (error != 0) return error;
  }
}

}  // namespace

RootCopier::RootCopier(RootPathFn rootPath, NotifyFn notify, DispatchQueue& background)
    : rootPath_(std::move(rootPath)), notify_(std::move(notify)), background_(background) {}

bool RootCopier::acceptsDrop(const std::vector<std::string>& paths) const {
  const std::string root = withoutTrailingSlash(rootPath_ ? rootPath_() : std::string());
  if (root.empty()) return false;
  for (const auto& p : paths) {
    if (withoutTrailingSlash(lexicallyNormal(p)) == root) return false;
  }
  return true;
}

QVResult RootCopier::copyFilesOrFoldersToRootDir(const std::vector<std::string>& paths,
                                                 DoneFn done) {
  const std::string root = rootPath_ ? rootPath_() : std::string();
  if (root.empty()) return kQVNoCurrentUser;
  if (paths.empty()) return kQVInvalidArgument;
  for (const auto& p : paths) {
    if (p.empty() || p.front() != '/' || p.find('\0') != std::string::npos) {
      return kQVInvalidArgument;
    }
  }
  if (!acceptsDrop(paths)) return kQVInvalidArgument;
  background_.async([this, root, paths, done = std::move(done)] {
    BatchCopy batch;
    QVResult result = kQVSuccess;
    for (const auto& source : paths) {
      const ItemCopy item = copyOne(root, source);
      batch.leftOut += item.leftOut;
      if (item.result == kQVSuccess) {
        batch.copied.push_back(lastComponent(source));
      } else {
        batch.failed.emplace_back(lastComponent(source), item.error);
        if (result == kQVSuccess) result = item.result;
      }
    }
    // One outcome for the whole request, however many items it held.
    const auto [title, text] = outcome(batch);
    if (notify_) notify_(title, text);
    if (done) done(result, text);
  });
  return kQVSuccess;
}

RootCopier::ItemCopy RootCopier::copyOne(const std::string& rootDir, const std::string& source) {
  ItemCopy item;
  const auto fail = [&item](QVResult result, std::string why) {
    item.result = result;
    item.error = std::move(why);
    return item;
  };
  const std::string root = withoutTrailingSlash(rootDir);
  const std::string src = withoutTrailingSlash(lexicallyNormal(source));
  const std::string name = lastComponent(src);
  if (!isSafeFileName(name)) return fail(kQVInvalidArgument, kCopyErrorBadName);
  const Fd to(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (to.fd < 0) return fail(kQVFileAccessErr, errorText(errno));
  // The item is judged where it really is: its folder is opened (links on
  // the way followed, as any open does) and the item is then opened in it.
  // Comparing path text would let a link in a parent folder pass the root
  // itself, or a folder holding it, off as something else.
  const std::vector<FileId> rootAndAbove = folderAndAbove(to.fd);
  if (rootAndAbove.empty()) return fail(kQVFileAccessErr, errorText(errno));
  const FileId rootId = rootAndAbove.front();
  const std::string folder = src.substr(0, src.size() - name.size());
  const Fd parent(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (parent.fd < 0) return fail(kQVFileAccessErr, errorText(errno));
  struct stat st {};
  if (::fstatat(parent.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(kQVFileAccessErr, errorText(errno));
  }
  if (S_ISLNK(st.st_mode)) return fail(kQVFileAccessErr, kCopyErrorLink);
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return fail(kQVFileAccessErr, kCopyErrorNotFile);
  }
  const Fd in(::openat(parent.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.fd < 0 && errno == ELOOP) return fail(kQVFileAccessErr, kCopyErrorLink);
  if (in.fd < 0) return fail(kQVFileAccessErr, errorText(errno));
  struct stat opened {};
  if (::fstat(in.fd, &opened) != 0) return fail(kQVFileAccessErr, errorText(errno));
  if ((opened.st_mode & S_IFMT) != (st.st_mode & S_IFMT)) {
    return fail(kQVFileAccessErr, kCopyErrorNotFile);
  }
  if (idOf(opened) == rootId) return fail(kQVInvalidArgument, kCopyErrorIsRoot);
  // A folder holding the root would be copied into itself without end.
  if (S_ISDIR(opened.st_mode) && contains(rootAndAbove, idOf(opened))) {
    return fail(kQVInvalidArgument, kCopyErrorHoldsRoot);
  }
  if (contains(folderAndAbove(parent.fd), rootId)) {
    return fail(kQVInvalidArgument, kCopyErrorInsideRoot);
  }
  int error = 0;
  if (S_ISREG(opened.st_mode)) {
    error = copyFile(in.fd, to.fd, name.c_str(), opened);
  } else if (::mkdirat(to.fd, name.c_str(), folderMode(opened)) != 0) {
    error = errno;
  } else {
    const Fd made(::openat(to.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    error = made.fd < 0 ? errno : copyContents(in.fd, made.fd, rootId, item.leftOut);
  }
  if (error != 0) {
    const QVResult result = error == EEXIST        ? kQVAlreadyExist
                            : error == kMetTheRoot ? kQVInvalidArgument
                                                   : kQVFileAccessErr;
    return fail(result, errorText(error));
  }
  return item;
}

std::pair<std::string, std::string> RootCopier::outcome(const BatchCopy& batch) {
  std::string text;
  std::string title;
  if (batch.failed.empty()) {
    title = kQVCopyFileSuccessfullyTitle;
    if (batch.copied.size() == 1) {
      text = batch.copied.front() + kQVCopyFileSuccessfullyContent;
    } else if (!batch.copied.empty()) {
      text =
          batch.copied.front() + "等" + std::to_string(batch.copied.size()) + kCopyManyItemsContent;
    }
  } else {
    title = kQVCopyFileFailedTitle;
    for (size_t i = 0; i < batch.failed.size() && i < kFailuresNamed; ++i) {
      if (!text.empty()) text += "\n";
      text += batch.failed[i].first + "：" + batch.failed[i].second;
    }
    if (batch.failed.size() > kFailuresNamed) {
      text += "\n" + format(kCopyMoreFailedFormat, batch.failed.size() - kFailuresNamed);
    }
    if (!batch.copied.empty()) text += "\n" + format(kCopyOthersCopiedFormat, batch.copied.size());
  }
  if (batch.leftOut > 0) {
    if (!text.empty()) text += "\n";
    text += format(kCopyLeftOutFormat, batch.leftOut);
  }
  return {title, text};
}

}  // namespace vx
