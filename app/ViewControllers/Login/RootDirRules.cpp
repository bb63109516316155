#include "app/ViewControllers/Login/RootDirRules.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "foundation/records/TextOrder.h"
#include "platform/UniqueFd.h"
#include "sync/engine/RootMark.h"

namespace vx {

namespace fs = std::filesystem;

namespace {

// Whether the folder can take the sync folder's mark: a file of the mark's
// size is written under the name the mark is first written under, then
// removed. Catches what the permission bits do not tell: a full disk, an
// immutable folder, a read-only mount.
bool takesMark(const std::string& folder) {
  platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return false;
  (void)::unlinkat(dir.get(), kRootMarkAsideName, 0);
  platform::UniqueFd file(::openat(dir.get(), kRootMarkAsideName,
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return false;
  const std::string text = newRootMarkID() + "\n";
  ssize_t n = 0;
  do {
    n = ::write(file.get(), text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  (void)::unlinkat(dir.get(), kRootMarkAsideName, 0);
  return n == static_cast<ssize_t>(text.size());
}

}  // namespace

bool canUseAsRootDir(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  std::error_code ec;
  fs::path p(path);
  // A link at the path is followed (a folder kept on another disk); one
  // that leads nowhere cannot become the sync folder.
  if (fs::is_symlink(fs::symlink_status(p, ec)) && !fs::exists(fs::status(p, ec))) return false;
  while (true) {
    auto status = fs::status(p, ec);
    if (!ec && fs::exists(status)) {
      // The first thing that exists must be a folder we may write into and
      // enter; a file in the way cannot become (or hold) the sync folder.
      if (!fs::is_directory(status) || ::access(p.c_str(), W_OK | X_OK) != 0) return false;
      // The chosen folder itself must take the mark it is known by.
      return p != fs::path(path) || takesMark(path);
    }
    if (!p.has_relative_path()) return false;
    p = p.parent_path();
  }
}

bool keptRootDirPresent(const std::string& path, const std::string& mark) {
  if (path.empty() || path.front() != '/') return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;
  platform::UniqueFd dir(fd);
  // The mark is read in the folder opened, not looked up by the path again.
  return mark.empty() || readRootMarkAt(dir.get()) == mark;
}

bool hasEntries(const std::string& path) {
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  return !ec && it != fs::directory_iterator();
}

std::vector<std::string> caseVariantFolders(const std::string& root,
                                            const std::vector<std::string>& excludeDirs) {
  std::vector<std::string> found;
  for (const auto& entry : excludeDirs) {
    // Components of the entry, matched level by level without case.
    std::vector<std::string> parts;
    for (const auto& part : fs::path(entry).relative_path()) {
      if (!part.empty()) parts.push_back(records::lowercased(part.string()));
    }
    std::vector<std::string> level{""};  // root-relative paths matched so far
    for (const auto& want : parts) {
      std::vector<std::string> next;
      for (const auto& rel : level) {
        std::error_code ec;
        for (fs::directory_iterator it(root + rel, ec), end; !ec && it != end; it.increment(ec)) {
          std::error_code typeEc;
          if (!it->is_directory(typeEc) || it->is_symlink(typeEc)) continue;
          std::string name = it->path().filename().string();
          if (records::lowercased(name) == want) next.push_back(rel + "/" + name);
        }
      }
      level = std::move(next);
    }
    for (auto& rel : level) {
      rel += "/";
      if (rel != entry) found.push_back(rel);
    }
  }
  return found;
}

}  // namespace vx
