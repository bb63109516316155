// Store rows that are not trusted as synced: every row below a folder path
// (a "prefix", absolute, ending in "/") whose content on disk may not be
// the content those rows describe. The sync folder restored from a backup
// or copied to another disk is one (SyncManager distrusts the whole root
// when the folder's identity is not the one last synced, see
// KeptRootIdentity.h); a link to a folder that now leads to another
// folder holding files is another (distrust() with the link's path).
//
// The rows below a distrusted prefix are merged as a first sync merges,
// once, by the next pull of each space those rows belong to
// (mergeIntoPull), before the download analyser reads them:
//  - nothing is deleted on either side: a row whose item the service no
//    longer holds is forgotten (the local item, if any, goes up as new);
//  - a synchronised file whose local file still has the row's size and
//    modification time is taken as synced, unread;
//  - a synchronised file reached through a link (one on the way or at the
//    name: nothing is written there, so no conflict copy can be kept and
//    nothing fetched can be placed) whose local file is a regular file of
//    another size or time stays synchronised, taking the service's version
//    and MD5 when the service moved on: the next local scan sends the
//    local file up as the next version of the service's file (the service
//    keeps the one it replaces in its history), read once by the upload;
//  - any other synchronised row (its item missing here, a file of another
//    size or time, an item of the other kind) is forgotten, so the pull
//    fetches the service's item anew: a local file in its way with other
//    content becomes a conflict copy, one with the same content is kept
//    (see DownAddFileTask), and the next local scan sends the conflict
//    copy up;
//  - rows in any other state (pending, parked, in transfer) stay: their
//    own tasks and the resume look after them.
// "Forgotten" removes the store row only (DBAccessor::forgetSyncedRows);
// nothing on disk or on the service is touched by the merge itself.
//
// Until a prefix is merged the local scan leaves it alone (waiting()): its
// rows and what lies below it locally take no part, so no row below it can
// read as a local deletion or modification. A prefix is merged once every
// space named with it has been through a pull (pulled()); the caller then
// records what it trusts from now on and scans again.
//
// Single-threaded: owned and used on the sync manager's queue.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "foundation/records/QVDirInfo.h"
#include "foundation/records/QVFileInfo.h"
#include "sync/tasks/HeldRoot.h"

namespace vx {

class DBAccessor;

class UntrustedRecords {
 public:
  // The rows of `spaces` below `prefix` are not trusted as synced until
  // each of those spaces has been pulled. Distrusting a prefix again adds
  // the spaces to those still to pull.
  void distrust(const std::string& prefix, const std::vector<int64_t>& spaces);
  bool empty() const { return pending_.empty(); }
  bool distrusts(const std::string& prefix) const;

  // Spaces a pull still has to merge: the caller pulls them whether or not
  // the service reported a change.
  std::vector<int64_t> spacesToPull() const;
  // Prefixes the local scan leaves alone until they are merged.
  std::vector<std::string> waiting() const;

  // The merge described above, for the pull of `space`: the rows of
  // `dbFolders`/`dbFiles` below a prefix distrusted for that space are
  // compared with the listing (`svrFolders`, `svrFiles`) and with what
  // lies below the held folder `root` (looked at as the scans look: links
  // on the way are followed); the rows forgotten leave the store and the
  // two lists (a row kept behind a link may take the service's version
  // there and in the store). Reads no file's content.
  void mergeIntoPull(DBAccessor& db, const localfs::HeldRoot& root, int64_t space,
                     const std::vector<QVDirInfo>& svrFolders,
                     const std::vector<QVFileInfo>& svrFiles, std::vector<QVDirInfo>& dbFolders,
                     std::vector<QVFileInfo>& dbFiles) const;

  // The pulls of `spaces` went through (their batch queued, or nothing to
  // do): returns the prefixes now merged, which are no longer distrusted.
  std::vector<std::string> pulled(const std::vector<int64_t>& spaces);

 private:
  struct Pending {
    std::string prefix;
    std::set<int64_t> spaces;
  };
  std::vector<Pending> pending_;
};

// Drops what the scans remember of the identities of `space`'s folders and
// files below `prefix` (see FolderIdentities.h): they were seen in the
// folder the rows described, not in the one there now.
void forgetIdentitiesBelow(DBAccessor& db, int64_t space, const std::string& prefix);

}  // namespace vx
