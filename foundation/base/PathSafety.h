// Checks for turning names that come from the service into local paths.
//
// Every subsystem that builds a local path from a service-supplied name or
// relative path goes through these: a hostile name ("..", "a/../../x",
// "x\0y") must never reach outside the root folder, and writers that must
// not follow planted symlinks check the path's components first.
//
// All functions are pure text checks except isFreeOfSymlinksBelowRoot,
// which reads the file system (lstat). Callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace vx {

// True when `name` can be one path component: not empty, not "." or "..",
// and holding no "/" and no NUL byte.
bool isSafeFileName(std::string_view name);

// The path with "." and empty components dropped and each ".." taking away
// the component before it (never above "/"); keeps a trailing "/" when the
// path has one. Lexical: symlinks are not resolved. Relative paths stay
// relative; a ".." that would climb above a relative path's start is kept.
std::string lexicallyNormal(std::string_view path);

// True when `path`, lexically normalised, is `rootDir` itself or lies below
// it (component-wise: "/root-x" is not below "/root"). Both must be
// absolute; a path holding a NUL byte is never inside.
bool isPathInsideRoot(std::string_view rootDir, std::string_view path);

// Joins one checked name to a folder path: `out` becomes dir + "/" + name
// (no doubled "/"). False, leaving `out` unchanged, when the name is not
// safe (isSafeFileName).
[[nodiscard]] bool appendSafeName(std::string_view dirPath, std::string_view name,
                                  std::string& out);

// Joins a relative path from the service ("a/b/c.txt", "/a/b/", leading
// and trailing "/" allowed) below `rootDir`. Every component must pass
// isSafeFileName (so "..", "." and "a//b" are refused) and the result must
// lie inside the root. A trailing "/" is kept (folder paths). False,
// leaving `out` unchanged, on any refusal; "" or "/" gives the root itself.
[[nodiscard]] bool joinUnderRoot(std::string_view rootDir, std::string_view relativePath,
                                 std::string& out);

// True when no existing component of `path` below `rootDir` is a symlink
// (the root itself may be one). Components that do not exist yet end the
// check (nothing below them exists). False when the path is not inside the
// root. A check, not a lock: writers that race with other programs should
// still open the last component with O_NOFOLLOW.
[[nodiscard]] bool isFreeOfSymlinksBelowRoot(std::string_view rootDir, std::string_view path);

}  // namespace vx
