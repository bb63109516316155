// File-system odds and ends used around sync: where the user's folders are,
// a rename without extra logic, and checks of whether a file is usable.
//
// Safe to call from any thread at once; no store or network access.
#pragma once

#include <string>

namespace vx {

// Home directory, no trailing "/". Prefers $HOME and falls back to getpwuid
// when it is missing or empty. The app's hidden ".movari" folder lives below.
std::string getUserHomeDir();

// The user's application-data folder: $XDG_DATA_HOME, or
// "<home>/.local/share".
std::string getAppSupportDir();

// Plain rename(2); true on success. An existing destination is overwritten,
// missing parent folders are not created and nothing is retried.
bool renameWithRawFunc(const std::string& oldPath, const std::string& newPath);

// Heuristic for "someone is still writing this": tries to open the file
// read-write and take an exclusive lock without blocking. Any failure
// (held by another process, permissions, missing file) answers true, so the
// caller waits rather than uploads a half-written file.
bool isFileCopying(const std::string& path);

// false for a file without the immutable flag (or one we cannot open or
// query). For a flagged file the flag is written back and the result of that
// write is returned.
bool isFileImmutable(const std::string& path);

}  // namespace vx
