// What the local scans of one space last saw of each folder: its identity
// on disk (DiskIdentity) by path. A folder renamed or moved
// here keeps that identity, so a store row missing locally whose folder now
// stands at a new path is known to be the same folder, whatever changed
// inside it meanwhile: it goes up as a rename or move of the service's
// folder, and what another device put into that folder moves along, instead
// of a new folder and a deletion that may take that content with it.
//
// The identities are kept in the store (see loadFrom/saveTo), so a folder
// renamed while the program was stopped is still known after the start.
//
// An inode freed by a deletion is soon given to the next new item, so the
// same inode alone never proves the same folder (see DiskIdentity.h): the
// birth time does where the file system keeps one; where it keeps none
// (ext2/3, ext4 with small inodes, older XFS, some network file systems)
// the folders are paired by their contents only (see UploadTaskAnalyzer).
//
// FileIdentities below keeps the same for files.
//
// Single-threaded: owned and used on the sync manager's queue.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/base/DiskIdentity.h"
#include "foundation/store/IdentityRows.h"

namespace vx {

class DBAccessor;

class FolderIdentities {
 public:
  explicit FolderIdentities(IdentityKind kind = IdentityKind::Folders) : kind_(kind) {}

  // The identity last seen at `path` (ending in "/"); nullptr when none.
  const DiskIdentity* at(const std::string& path) const {
    auto it = byPath_.find(path);
    return it == byPath_.end() ? nullptr : &it->second;
  }

  // Replaces what is remembered by `seen` (every folder the scan listed),
  // keeping the old identity of each path in `missing` (store rows the scan
  // did not find) that `seen` does not hold: a rename that did not reach
  // the service yet is still recognised by the next scan. What changed is
  // noted for the next saveTo().
  void remember(std::unordered_map<std::string, DiskIdentity> seen,
                const std::vector<std::string>& missing);

  // Reads the space's identities from the store once (later calls do
  // nothing), before the first scan uses them.
  void loadFrom(DBAccessor& db, int64_t space);
  // Adds the store's identities of paths this memory does not hold: what
  // the engine recorded for folders it made since (see recordMadeFolder),
  // which no scan may have seen before the user renamed them. Kept paths
  // win over the store's.
  void learnFromStore(DBAccessor& db, int64_t space);
  // Writes what remember() and forget() changed since the last save, in
  // one transaction: only the items whose identity changed, so a scan that
  // finds them as they were writes nothing. A write the
  // store refused is not tried again; the next start then knows a little
  // less, which costs pairings by identity, nothing else. `deferred`: with
  // the store's deferred writes (committed with the next commit; a crash
  // before it costs the same).
  void saveTo(DBAccessor& db, int64_t space, bool deferred = false);

  // What the engine itself did at `path`, noted for the next saveTo():
  // note() takes `identity` as the one last seen there (an item the engine
  // put there); forget() drops what is remembered there (an item it put
  // there without knowing its identity: nothing is known about it until
  // the next scan sees it).
  void note(const std::string& path, const DiskIdentity& identity);
  void forget(const std::string& path);

  // Remembers `identity` at `path` alone, noted for the next saveTo().
  void put(const std::string& path, const DiskIdentity& identity);

  size_t size() const { return byPath_.size(); }

 private:
  std::unordered_map<std::string, DiskIdentity> byPath_;
  // Path -> the identity to write, or nothing: the row to remove.
  std::map<std::string, std::optional<DiskIdentity>> unsaved_;
  bool loaded_ = false;
  IdentityKind kind_;
};

// The same memory for a space's files: the identity last seen at each file
// path (see LocalScanFile), so that a synchronised file renamed or moved is
// known to be that file without reading it (see OpForest), and a file put
// in the place of another is known to be another file whatever its size
// and times (see UploadTaskAnalyzer). Kept in a table of its own, loaded
// and saved like the folders'.
//
// A file the engine itself put at a path is noted there (note()): a
// download with the identity of the file it renamed into place, a local
// rename or move the service asked for with the identity remembered at the
// old path; where that is not known (a copy across file systems) the path
// is forgotten (forget()) until the next scan sees it.
class FileIdentities : public FolderIdentities {
 public:
  FileIdentities() : FolderIdentities(IdentityKind::Files) {}

  // remember() for files: `rows` are the paths of the space's store rows
  // (the missing ones), `keep` paths whose old identity stays remembered
  // whatever the scan saw there: a change still being confirmed, looked at
  // again by the next scan.
  void rememberFiles(std::unordered_map<std::string, DiskIdentity> seen,
                     const std::vector<std::string>& rows, const std::vector<std::string>& keep);
};

// The folder each link to a folder inside the space led to when it was
// followed with nothing amiss, by the link's path (ending in "/"): the
// scan lists what a link leads to only while it leads to that folder
// (see LocalTreeScanner). Kept in a table of its own, loaded and saved
// like the folders'.
class LinkTargets : public FolderIdentities {
 public:
  LinkTargets() : FolderIdentities(IdentityKind::LinkTargets) {}

  // The links the last scan found leading to another folder holding files
  // (LocalScanResult::linksElsewhere): each one's path and that folder's
  // identity. What they lead to is merged before the link is followed into
  // it (put() then remembers that folder); takeElsewhere() hands the list
  // over once.
  void noteElsewhere(std::vector<std::pair<std::string, DiskIdentity>> found) {
    elsewhere_ = std::move(found);
  }
  std::vector<std::pair<std::string, DiskIdentity>> takeElsewhere() {
    return std::exchange(elsewhere_, {});
  }
  // The warnings of the links the last scan found waiting
  // (LocalScanResult::linkWarnings); takeWaiting() hands them over once.
  void noteWaiting(std::vector<std::string> warnings) { waiting_ = std::move(warnings); }
  std::vector<std::string> takeWaiting() { return std::exchange(waiting_, {}); }

  // The links the last scan followed (LocalScanResult::linkTargets), each
  // with the folder it led to: those the file-system watcher follows.
  void noteFollowed(std::vector<std::pair<std::string, DiskIdentity>> followed) {
    followed_ = std::move(followed);
  }
  const std::vector<std::pair<std::string, DiskIdentity>>& followed() const { return followed_; }

 private:
  std::vector<std::pair<std::string, DiskIdentity>> elsewhere_;
  std::vector<std::pair<std::string, DiskIdentity>> followed_;
  std::vector<std::string> waiting_;
};

}  // namespace vx
