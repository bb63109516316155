// The plug-in's path completion: turns the flat listing of a space (each
// record names its own identifier, its parent's and its name) into absolute
// paths below a root ("/" in the chooser).
//
// The walk is completeListingPaths() (foundation/records/ListingPaths.h):
// parents may come in any order and each folder is built once; a gap in a
// parent chain or a loop fails the whole call with errorMsg() naming the
// item. The plug-in's own rule for names: one that cannot be one path
// component (empty, ".", "..", or holding "/" or NUL) would make two
// different items share a path, so such an entry is dropped with everything
// below it, with one log line naming its identifier.
//
// Threading: one call's working state is its own; an instance keeps only
// its last error message. sharedHelper() is used on the main thread.
#pragma once

#include <string>
#include <vector>

#include "foundation/records/QVDirInfo.h"
#include "foundation/records/QVFileInfo.h"

namespace vx::mail {

class PathTransHelper {
 public:
  static PathTransHelper& sharedHelper();

  // Fills dirAbsPath ("<parent path><name>/") and fileAbsPath ("<folder
  // path><full name>"), the root standing for parent 0. `files` may be null.
  // False at the first broken or looping parent chain (records may then be
  // partly completed); the lists keep their order otherwise.
  [[nodiscard]] bool completePath(const std::string& rootPath, std::vector<QVDirInfo>& folders,
                                  std::vector<QVFileInfo>* files);

  const std::string& errorMsg() const { return errorMsg_; }

 private:
  std::string errorMsg_;
};

}  // namespace vx::mail
