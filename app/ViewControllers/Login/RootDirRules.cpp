#include "app/ViewControllers/Login/RootDirRules.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "foundation/records/TextOrder.h"

namespace vx {

namespace fs = std::filesystem;

bool canUseAsRootDir(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  std::error_code ec;
  fs::path p(path);
  while (true) {
    auto status = fs::status(p, ec);
    if (!ec && fs::exists(status)) {
      // The first thing that exists must be a folder we may write into and
      // enter; a file in the way cannot become (or hold) the sync folder.
      return fs::is_directory(status) && ::access(p.c_str(), W_OK | X_OK) == 0;
    }
    if (!p.has_relative_path()) return false;
    p = p.parent_path();
  }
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
