#include "app/StatusItem/RootCopier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

#include "app/StatusItem/CopyListing.h"
#include "app/StatusItem/StatusTexts.h"
#include "foundation/base/PathSafety.h"
#include "platform/UniqueFd.h"
#include "sync/tasks/CopyStaging.h"

namespace vx {

using platform::UniqueFd;

namespace {

// Items named one by one in a failure outcome; the rest are counted.
constexpr size_t kFailuresNamed = 5;
// Entries gone from the source named one by one; the rest are counted.
constexpr size_t kGoneNamed = 3;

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

std::string errorText(int error) {
  switch (error) {
    case kListingMetForbidden:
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

// Copies the opened item `in` (listed as `tree`) into the open folder
// `to` under its own name; 0 or an errno value.
int copyInto(int to, int in, const ListedEntry& tree, const struct stat& opened, CopySkips& skips) {
  if (!tree.folder) return copyFile(in, to, tree.name.c_str(), opened);
  if (::mkdirat(to, tree.name.c_str(), folderMode(opened)) != 0) return errno;
  const UniqueFd made(
      ::openat(to, tree.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!made.valid()) return errno;
  return copyListed(in, made.get(), tree, "", skips);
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
      const ItemCopy item = copyOne(root, source, afterListing_);
      batch.leftOut += item.leftOut;
      batch.gone.insert(batch.gone.end(), item.gone.begin(), item.gone.end());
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

RootCopier::ItemCopy RootCopier::copyOne(const std::string& rootDir, const std::string& source,
                                         const std::function<void()>& listed) {
  ItemCopy item;
  // A failed item leaves nothing in the root, so nothing was left out of it.
  const auto fail = [&item](QVResult result, std::string why) {
    item.leftOut = 0;
    item.gone.clear();
    item.result = result;
    item.error = std::move(why);
    return item;
  };
  const std::string root = withoutTrailingSlash(rootDir);
  const std::string src = withoutTrailingSlash(lexicallyNormal(source));
  const std::string name = lastComponent(src);
  if (!isSafeFileName(name)) return fail(kQVInvalidArgument, kCopyErrorBadName);
  const UniqueFd to(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!to.valid()) return fail(kQVFileAccessErr, errorText(errno));
  // The item is judged where it really is: its folder is opened (links on
  // the way followed, as any open does) and the item is then opened in it.
  // Comparing path text would let a link in a parent folder pass the root
  // itself, or a folder holding it, off as something else.
  const std::vector<FileId> rootAndAbove = folderAndAbove(to.get());
  if (rootAndAbove.empty()) return fail(kQVFileAccessErr, errorText(errno));
  const FileId rootId = rootAndAbove.front();
  const std::string folder = src.substr(0, src.size() - name.size());
  const UniqueFd parent(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) return fail(kQVFileAccessErr, errorText(errno));
  struct stat st {};
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(kQVFileAccessErr, errorText(errno));
  }
  if (S_ISLNK(st.st_mode)) return fail(kQVFileAccessErr, kCopyErrorLink);
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return fail(kQVFileAccessErr, kCopyErrorNotFile);
  }
  const UniqueFd in(
      ::openat(parent.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in.valid() && errno == ELOOP) return fail(kQVFileAccessErr, kCopyErrorLink);
  if (!in.valid()) return fail(kQVFileAccessErr, errorText(errno));
  struct stat opened {};
  if (::fstat(in.get(), &opened) != 0) return fail(kQVFileAccessErr, errorText(errno));
  if ((opened.st_mode & S_IFMT) != (st.st_mode & S_IFMT)) {
    return fail(kQVFileAccessErr, kCopyErrorNotFile);
  }
  if (idOf(opened) == rootId) return fail(kQVInvalidArgument, kCopyErrorIsRoot);
  // A folder holding the root would be copied into itself without end.
  if (S_ISDIR(opened.st_mode) && containsId(rootAndAbove, idOf(opened))) {
    return fail(kQVInvalidArgument, kCopyErrorHoldsRoot);
  }
  if (containsId(folderAndAbove(parent.get()), rootId)) {
    return fail(kQVInvalidArgument, kCopyErrorInsideRoot);
  }
  // A folder is listed and judged whole before anything is written, so a
  // refusal met deep inside (a mount of a folder above the root, say)
  // leaves nothing behind, and the copy takes only what was listed.
  ListedEntry tree{name, idOf(opened), S_ISDIR(opened.st_mode), {}};
  if (tree.folder) {
    // The copy's paths must stay nameable: "/" and the name after the root,
    // within PATH_MAX with its terminating NUL.
    const size_t used = root.size() + 1 + name.size() + 1;
    const size_t room = used < PATH_MAX ? PATH_MAX - used : 0;
    const int error = listTree(in.get(), rootAndAbove, room, tree, item.leftOut);
    if (error == kListingMetForbidden) return fail(kQVInvalidArgument, kCopyErrorHoldsRoot);
    if (error != 0) return fail(kQVFileAccessErr, errorText(error));
  }
  if (listed) listed();
  // A name the root already holds fails before anything is copied; the
  // final move checks again, replacing nothing.
  struct stat taken {};
  if (::fstatat(to.get(), name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
    return fail(kQVAlreadyExist, kCopyErrorExists);
  }
  // Built out of the engine's sight and moved in whole: a copy that fails
  // midway leaves nothing in the root, and nothing half-copied is uploaded.
  CopyStaging staging(to.get());
  CopySkips skips;
  int error = staging.error();
  if (error == 0) error = copyInto(staging.folder(), in.get(), tree, opened, skips);
  if (error == 0) error = staging.publish(name.c_str());
  if (error != 0) {
    return fail(error == EEXIST ? kQVAlreadyExist : kQVFileAccessErr, errorText(error));
  }
  item.leftOut += skips.leftOut;
  for (const std::string& gone : skips.gone) item.gone.push_back(name + "/" + gone);
  std::sort(item.gone.begin(), item.gone.end());  // named in a steady order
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
      // Appended piece by piece: GCC 12 at -O2 takes "\n" + temporary for an
      // overflow and warns.
      text += '\n';
      text += format(kCopyMoreFailedFormat, batch.failed.size() - kFailuresNamed);
    }
    if (!batch.copied.empty()) {
      text += '\n';
      text += format(kCopyOthersCopiedFormat, batch.copied.size());
    }
  }
  if (batch.leftOut > 0) {
    if (!text.empty()) text += "\n";
    text += format(kCopyLeftOutFormat, batch.leftOut);
  }
  if (!batch.gone.empty()) {
    if (!text.empty()) text += "\n";
    text += format(kCopyGoneFormat, batch.gone.size());
    for (size_t i = 0; i < batch.gone.size() && i < kGoneNamed; ++i) {
      if (i > 0) text += kCopyNameSeparator;
      text += batch.gone[i];
    }
    if (batch.gone.size() > kGoneNamed) text += kCopyAndMore;
  }
  return {title, text};
}

}  // namespace vx
