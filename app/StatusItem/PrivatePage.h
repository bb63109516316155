// A small file that only this user can read, handed to another program of
// the same user by its path (a page carrying a one-time sign-in code).
//
// The file lies in a folder of its own that belongs to this user alone
// (mode 0700, made when missing, never re-moded when it exists), below a
// chain of folders that belong to this user and that nobody else may write
// to, so nobody else can read the file, list its folder or put anything in
// its place. Every folder below the start is opened without following a
// link and checked on the open descriptor, and the file is always new
// (O_EXCL, never a link), so nothing swapped in between a check and a write
// is used. Blocking file-system calls only; thread-safe; keeps no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

struct PrivatePageFolder {
  // Opened as given: must be a folder of this user that nobody else may
  // write to.
  std::string start;
  // The start must moreover be closed to everyone else (no access at all
  // for group and others) and not be a link itself.
  bool startPrivate = false;
  // Names of the folders from `start` down to `own`, which must exist,
  // belong to this user and be writable by nobody else.
  std::vector<std::string> between;
  // The name of the folder that holds the pages.
  std::string own;

  // start/between.../own
  std::string path() const;
};

// Writes `content` into a new file with mode 0600 and an unguessable name
// ending in `suffix` in `folder`, and returns the file's path. On refusal or
// failure returns nullopt with `why` saying what was wrong (paths and
// errno, never the content); nothing is left behind then.
std::optional<std::string> writePrivatePage(const PrivatePageFolder& folder,
                                            std::string_view content, std::string_view suffix,
                                            std::string& why);

}  // namespace vx
