#include "app/StatusItem/RootCopier.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/StatusItem/StatusTexts.h"
#include "foundation/base/PathSafety.h"

namespace vx {

namespace fs = std::filesystem;

namespace {

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string lastComponent(const std::string& path) {
  const std::string trimmed = withoutTrailingSlash(path);
  const auto slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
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

QVResult RootCopier::copyFilesOrFoldersToRootDir(const std::vector<std::string>& paths) {
  const std::string root = rootPath_ ? rootPath_() : std::string();
  if (root.empty()) return kQVNoCurrentUser;
  if (paths.empty()) return kQVInvalidArgument;
  for (const auto& p : paths) {
    if (p.empty() || p.front() != '/' || p.find('\0') != std::string::npos) {
      return kQVInvalidArgument;
    }
  }
  if (!acceptsDrop(paths)) return kQVInvalidArgument;
  background_.async([this, root, paths] {
    for (const auto& source : paths) {
      std::string error;
      if (copyOne(root, source, error) == kQVSuccess) {
        if (notify_) {
          notify_(kQVCopyFileSuccessfullyTitle,
                  lastComponent(source) + kQVCopyFileSuccessfullyContent);
        }
      } else if (notify_) {
        notify_(kQVCopyFileFailedTitle, error);
      }
    }
  });
  return kQVSuccess;
}

QVResult RootCopier::copyOne(const std::string& rootDir, const std::string& source,
                             std::string& error) {
  const std::string root = withoutTrailingSlash(rootDir);
  const std::string src = withoutTrailingSlash(lexicallyNormal(source));
  const std::string name = lastComponent(src);
  std::string target;
  if (!appendSafeName(root, name, target)) {
    error = std::strerror(EINVAL);
    return kQVFileAccessErr;
  }
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(src, ec);
  if (ec || !fs::exists(st)) {
    error = std::strerror(ENOENT);
    return kQVFileAccessErr;
  }
  // A folder holding the root would be copied into itself without end.
  if (fs::is_directory(st) && isPathInsideRoot(src, root)) {
    error = std::strerror(EINVAL);
    return kQVFileAccessErr;
  }
  if (fs::exists(fs::symlink_status(target, ec))) {
    error = std::strerror(EEXIST);
    return kQVAlreadyExist;
  }
  fs::copy(src, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    error = ec.message();
    return kQVFileAccessErr;
  }
  return kQVSuccess;
}

}  // namespace vx
