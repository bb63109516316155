// The sync folder as one pass holds it: a descriptor of the folder opened
// once, through a link at the folder's own path when the user put one
// there, and the folder's identity read from that descriptor. Every file
// operation of the pass resolves below the descriptor (see LocalFs.h), so
// whatever the path leads to later (a link pointed elsewhere, the folder
// moved away and another one put in its place, a disk mounted over it) is
// never written, read or removed by that pass. stillAtPath() tells whether
// the path still leads to the folder held; the engine asks before every
// local change and stops the pass when it does not.
//
// An empty HeldRoot (default, or a failed open) holds nothing: every
// operation through it fails with ENOENT, and stillAtPath() is false.
//
// A value type sharing one descriptor between copies; copies may be used
// from any thread (the descriptor is only ever used with *at() calls). The
// descriptor is closed when the last copy goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/base/DiskIdentity.h"

namespace vx::localfs {

class HeldRoot {
 public:
  HeldRoot() = default;
  // A root of `path` that holds nothing (see above).
  static HeldRoot none(const std::string& path);
  // Opens the folder at `path` (absolute; a link at the path itself is
  // followed, none below). On failure the result holds nothing and
  // `error` (when given) receives the errno.
  static HeldRoot open(const std::string& path, int* error = nullptr);

  // The root's path, ending with "/" (as the engine names its items).
  const std::string& path() const { return path_; }
  bool held() const { return state_ != nullptr; }
  // The folder's descriptor, -1 when nothing is held. Owned by the root.
  int fd() const;
  // Which folder is held (its file system's id included).
  const DiskIdentity& identity() const;
  // True when the path leads to the held folder now (the same file system
  // and inode: while it is held, its inode cannot go to another item).
  bool stillAtPath() const;

 private:
  struct State;
  std::shared_ptr<const State> state_;
  std::string path_;
};

// The identity of the folder at `path` now (a link at the path followed);
// false when there is none.
bool folderAtPath(const std::string& path, DiskIdentity& out);

}  // namespace vx::localfs
