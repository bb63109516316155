/*
 * Takes POSIX paths apart as plain text. getDirPath is the step that ancestorDirsBelowRoot repeats
 * to climb, and isFileSystemRoot ends that climb when the given root is never met.
 */
#include "foundation/base/PathUtils.h"

namespace vx {

namespace {

// Drops trailing "/" but keeps a lone "/".
std::string_view stripTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

bool isFileSystemRoot(std::string_view path) {
  return !path.empty() && path.find_first_not_of('/') == std::string_view::npos;
}

std::string getDirPath(std::string_view path) {
  std::string_view p = stripTrailingSlashes(path);
  std::string_view parent;
  if (p == "/") {
    parent = "/";
  } else if (size_t slash = p.rfind('/'); slash == std::string_view::npos) {
    parent = {};
  } else if (slash == 0) {
    parent = "/";
  } else {
    parent = stripTrailingSlashes(p.substr(0, slash));
    if (isFileSystemRoot(parent)) parent = "/";
  }
  std::string out;
  out.reserve(parent.size() + 1);
  out.append(parent);
  // The slash is added even after "/", so the top gives "//"; isFileSystemRoot accepts that form
  // too.
  out.push_back('/');
  return out;
}

std::string getFileName(std::string_view name) {
  // Expects a bare name, since a dot in a folder part would count: "a.b/c" gives "a".
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::vector<std::string> ancestorDirsBelowRoot(std::string_view dirPath, std::string_view rootDir) {
  std::vector<std::string> out;
  std::string current(dirPath);
  if (!current.empty() && current.back() != '/') current += '/';
  // rootDir must end in "/" to match, as current does. From "/r/a/b" with root "/r/" the result is
  // "/r/a/b/", "/r/a/".
  while (!current.empty() && current != rootDir && !isFileSystemRoot(current)) {
    std::string parent = getDirPath(current);
    out.push_back(std::move(current));
    // getDirPath of a relative single name gives "/", so this ends too.
    current = std::move(parent);
  }
  return out;
}

}  // namespace vx
