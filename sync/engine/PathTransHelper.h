// Turns a flat server listing (each record names only its identifier, its
// parent's identifier and its own name) into absolute local paths below a
// root folder.
//
// Parents may be listed in any order; each folder's path is built once and
// reused by everything below it. A listing whose parent chain has a gap (a
// parent identifier that is not a listed folder) or a loop is refused as a
// whole: completePath() returns false and errorMsg() names the item.
//
// Names come from the service and are not trusted: a name that cannot be one
// local path component (empty, ".", "..", holding "/" or NUL, longer than
// the file system allows, or the cache folder's name at the top) never
// becomes a path. Such an entry and everything below it are dropped from the
// listing with one warning naming the entry's identifier; their identifiers
// are reported so that the caller can leave the store's records of them
// alone (a refused name must not look like a deletion on the service).
//
// The walk itself is completeListingPaths(); this class adds the engine's
// rule for names (isAcceptableServiceName) and its log lines. SkippedEntries
// and fileFullName() come with it.
//
// Threading: an instance keeps only its last error message; the working
// state of a call is the call's own. Callers that run concurrently (the
// engine and the selective-sync view) each use their own instance.
#pragma once

#include <string>
#include <vector>

#include "foundation/records/ListingPaths.h"
#include "foundation/records/QVDirInfo.h"
#include "foundation/records/QVFileInfo.h"

namespace vx {

// Visit marks shared by the path completion and the download ordering.
inline constexpr const char* kColorWhite = "W";
inline constexpr const char* kColorGray = "G";
inline constexpr const char* kColorBlack = "B";

class PathTransHelper {
 public:
  // Fills dirAbsPath (ending with "/") of every folder and fileAbsPath of
  // every file below `rootDir` (which ends with "/"). True when every entry
  // that was kept got its path; entries with refused names are removed from
  // the lists (and named in `skipped`) and do not make the call fail. False
  // at the first entry whose parent chain is broken or loops: errorMsg()
  // then holds the message and the lists' records may be partly completed
  // (the caller must not use them). `files` may be null (folders only).
  [[nodiscard]] bool completePath(const std::string& rootDir, std::vector<QVDirInfo>& folders,
                                  std::vector<QVFileInfo>* files,
                                  SkippedEntries* skipped = nullptr);

  // The message of the last failed call; a later success keeps it.
  const std::string& errorMsg() const { return errorMsg_; }

 private:
  std::string errorMsg_;
};

// True when a service-supplied name may become one local path component.
bool isAcceptableServiceName(const std::string& name, bool atTop);

// Removes every folder and file whose own name the local scan ignores
// (shouldIgnore()), and everything below such a folder, from a listing or
// from the store's rows (paths completed): the scan never sees them
// locally, so they are neither fetched nor taken for deletions. With
// `skipped`, the identifiers removed are added to it.
void dropIgnoredNames(std::vector<QVDirInfo>& folders, std::vector<QVFileInfo>& files,
                      SkippedEntries* skipped);

// Removes from the store's lists every record whose identifier the listing
// dropped because of its name, and every record below such a folder, so
// that nothing is deleted or changed locally for them.
void dropSkippedRecords(const SkippedEntries& skipped, std::vector<QVDirInfo>& dbFolders,
                        std::vector<QVFileInfo>& dbFiles);

}  // namespace vx
