// A place to build one copy out of the sync engine's sight, so the root
// folder holds either the whole copied item or nothing of it.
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
// Threading: one thread. Ownership: the root descriptor is borrowed and
// must stay open while the staging lives. What failure leaves behind: a
// staging that could not be made leaves at most the cache folder (the
// engine makes it too); a process that dies mid-copy leaves its staging
// folder in the cache folder, out of sight of the engine.
#pragma once

#include <string>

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

}  // namespace vx
