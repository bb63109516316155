// Path helpers for absolute POSIX paths, where a folder path ends in "/".
//
// Pure text functions (no file-system access), callable from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vx {

// The parent folder's path followed by "/": the last component is dropped
// (a trailing "/" is ignored when finding it). "/a/b/" and "/a/b.txt" give
// "/a/"; "/x" and "/" give "//"; "x" gives "/".
std::string getDirPath(std::string_view path);

// The name without its last extension: "a.tar.gz" -> "a.tar", "a" -> "a",
// ".profile" -> "".
std::string getFileName(std::string_view name);

// True for a path that names the file-system root ("/", "//", ...).
bool isFileSystemRoot(std::string_view path);

// The folder paths from `dirPath` upward, each ending in "/", up to but not
// including `rootDir` (compared exactly). The walk always ends: it also
// stops before the file-system root, so a path outside the root, or one
// that differs from it in case, gives its ancestors up to "/" instead of
// looping. `dirPath` itself comes first unless it is the root.
std::vector<std::string> ancestorDirsBelowRoot(std::string_view dirPath, std::string_view rootDir);

}  // namespace vx
