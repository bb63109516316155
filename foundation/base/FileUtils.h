// Small file-system helpers: the user's folders, a raw rename and probes of
// a file's state.
//
// Reentrant; none touches the store or the network.
#pragma once

#include <string>

namespace vx {

// The user's home folder without a trailing "/": $HOME, or the password
// database's entry when HOME is unset or empty. The hidden application
// folder ".movari" lies in it.
std::string getUserHomeDir();

// The user's application-data folder: $XDG_DATA_HOME, or
// "<home>/.local/share".
std::string getAppSupportDir();

// The POSIX rename() of both paths: true when it succeeded (a file at the
// new path is replaced). Creates no folder and does not retry.
bool renameWithRawFunc(const std::string& oldPath, const std::string& newPath);

// True when the file cannot be opened for reading and writing with an
// exclusive lock at once (another program holds it, or it cannot be opened).
bool isFileCopying(const std::string& path);

// When the file carries the immutable attribute, sets it again and answers
// whether that succeeded; otherwise false.
bool isFileImmutable(const std::string& path);

}  // namespace vx
