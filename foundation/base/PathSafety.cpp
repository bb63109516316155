/*
 * Decides by text whether a path stays below a root folder, and builds paths that do. Paths are
 * cut into components; names are checked one by one, while whole paths are normalised first and
 * then compared with the root. joinUnderRoot uses both checks, and writes its result only after
 * they pass. The symlink check starts from the same containment test and then looks at the disk,
 * one component at a time.
 */
#include "foundation/base/PathSafety.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace vx {

namespace {

// Keeps empty parts, so callers can refuse or skip them: "a//b" gives "a", "", "b", and an empty
// path gives one empty part. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> splitComponents(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

}  // namespace

bool isSafeFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string lexicallyNormal(std::string_view path) {
  bool absolute = path.starts_with('/');
  bool trailing = path.size() > 1 && path.ends_with('/');
  std::vector<std::string_view> kept;
  for (std::string_view part : splitComponents(path)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." removes a real component but never an earlier "..". So "a/../../b" becomes "../b",
      // while "/a/../../b" becomes "/b" because an absolute path drops the surplus "..".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(part);
      }
      continue;
    }
    kept.push_back(part);
  }
  std::string out;
  if (absolute) out.push_back('/');
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  // With nothing kept, "/a/../" is already "/" and must not become "//".
  if (trailing && !kept.empty()) out += '/';
  if (out.empty()) out.push_back('.');
  return out;
}

bool isPathInsideRoot(std::string_view rootDir, std::string_view path) {
  if (!rootDir.starts_with('/') || !path.starts_with('/')) return false;
  if (rootDir.find('\0') != std::string_view::npos || path.find('\0') != std::string_view::npos) {
    return false;
  }
  std::string root = lexicallyNormal(rootDir);
  std::string p = lexicallyNormal(path);
  if (root.size() > 1 && root.back() == '/') root.pop_back();
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  if (root == "/") return true;
  // p differs from root here, so if it starts with root it is longer and the index is in range.
  // For root "/data", "/database" has "b" at index 5 and is refused.
  return p == root || (p.starts_with(root) && p[root.size()] == '/');
}

bool appendSafeName(std::string_view dirPath, std::string_view name, std::string& out) {
  if (!isSafeFileName(name)) return false;
  std::string joined(dirPath);
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += name;
  out = std::move(joined);
  return true;
}

bool joinUnderRoot(std::string_view rootDir, std::string_view relativePath, std::string& out) {
  if (rootDir.empty() || rootDir.find('\0') != std::string_view::npos) return false;
  std::string_view rel = relativePath;
  // Only one leading slash is dropped; "//a" leaves "/a", whose empty first part is refused below.
  if (rel.starts_with('/')) rel.remove_prefix(1);
  bool folder = rel.ends_with('/');
  if (folder) rel.remove_suffix(1);
  std::string joined(rootDir);
  if (joined.back() != '/') joined += '/';
  if (!rel.empty()) {
    for (std::string_view part : splitComponents(rel)) {
      if (!isSafeFileName(part)) return false;
    }
    joined += rel;
    if (folder) joined += '/';
  }
  // This also refuses a relative rootDir, which the checks above let through.
  if (!isPathInsideRoot(rootDir, joined)) return false;
  out = std::move(joined);
  return true;
}

bool isFreeOfSymlinksBelowRoot(std::string_view rootDir, std::string_view path) {
  if (!isPathInsideRoot(rootDir, path)) return false;
  std::string root = lexicallyNormal(rootDir);
  std::string p = lexicallyNormal(path);
  if (root.size() > 1 && root.back() == '/') root.pop_back();
  std::string_view below = std::string_view(p).substr(std::min(root.size(), p.size()));
  std::string current;
  // For root "/" the text starts empty, so the first component gives "/a" and not "//a".
  if (root != "/") current.append(root);
  for (std::string_view part : splitComponents(below)) {
    if (part.empty()) continue;
    current += '/';
    current += part;
    struct stat st {};
    // Other errors, such as a folder that may not be searched, answer false because the component
    // could not be examined.
    if (::lstat(current.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
    if (S_ISLNK(st.st_mode)) return false;
  }
  return true;
}

}  // namespace vx
