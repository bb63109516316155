// A place to build one copy into the root folder out of the sync engine's
// sight, so the root folder holds either the whole copied item or nothing
// of it.
//
// The staging folder is a new "copy-<random>" folder in the root folder's
// cache folder (".movari.cache", which the engine neither watches nor
// scans), so it lies on the root's own file system. The finished item goes
// into the top of the root with one rename that replaces nothing: the
// engine sees it appear whole at once. Whatever is still in the staging
// folder when the staging ends (a copy that failed midway: a full disk, a
// read error) is removed with it, so nothing half-copied is ever in sight
// of the engine, nor uploaded.
//
// Ownership of a staging folder: while a staging lives it holds an
// exclusive flock on the folder's own descriptor. The kernel drops that
// lock when the process ends in any way, SIGKILL included, so a staging
// folder whose lock can be taken belongs to no living copy: the engine's
// start removes such folders (removeAbandonedCopyStagings) and leaves the
// locked ones alone.
//
// Threading: a CopyStaging on one thread; removeAbandonedCopyStagings from
// any thread. Ownership: the root descriptor is borrowed and must stay open
// while the staging lives. What failure leaves behind: a staging that could
// not be made leaves at most the cache folder (the engine makes it too); a
// process that dies mid-copy leaves its staging folder, unlocked, out of
// sight of the engine until the engine's next start removes it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/UniqueFd.h"

namespace vx {

class CopyStaging {
 public:
  // Makes the staging folder for the open root folder `root`; error() says
  // why it could not be made.
  explicit CopyStaging(int root);
  ~CopyStaging();
  CopyStaging(const CopyStaging&) = delete;
  CopyStaging& operator=(const CopyStaging&) = delete;

  // 0 when the staging folder is there, else an errno value (EXDEV: the
  // cache folder lies on another file system than the root).
  int error() const { return error_; }
  // The staging folder, open; the item is built in it under its own name.
  int folder() const { return folder_.get(); }
  // Moves `name` from the staging folder to the top of the root, under the
  // same name, in one step; EEXIST (nothing moved) when the root already
  // holds that name. 0 or an errno value.
  int publish(const char* name);

 private:
  int root_;
  platform::UniqueFd cache_;
  platform::UniqueFd folder_;
  std::string name_;  // the staging folder's name in the cache folder
  int error_ = 0;
};

// True for a name a staging folder is made under.
bool isCopyStagingName(std::string_view name);

// Removes, through descriptors and without following any link, every
// staging folder in the cache folder of the open root folder `rootFd`
// (borrowed; -1 removes nothing) that no
// living copy holds (its lock is free), with everything in it. Returns how
// many were removed; the cache folder being missing or a link is no error
// (nothing is removed then).
size_t removeAbandonedCopyStagings(int rootFd);

}  // namespace vx
