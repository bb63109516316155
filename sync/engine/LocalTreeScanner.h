// The local half of the upload comparison: walks a space's root folder and
// describes every folder and file in it as the store would record them.
//
// What is listed:
//   - every folder (QVDirInfo: name, path ending in "/", times; also its
//     device and inode) and every regular file (QVFileInfo: name and
//     extension, size, times, permission bits; also its device and inode); times are milliseconds
//     since 1970, truncated; the creation time is the file system's birth
//     time (0 where it keeps none);
//   - names that shouldIgnore() accepts are left out with everything below
//     them, as are folders whose lower-cased path begins with an exclusion
//     prefix; sockets, pipes and devices are left out (nothing to upload);
//   - a symbolic link to a folder is listed as a folder at the link's path
//     and the destination's contents below it, with logical paths; files
//     there, and a link to a file, carry the physical path in
//     fileRefAbsPath. A destination is read with readlink(): an absolute
//     one stays absolute, a relative one is taken from the link's own
//     folder. A link that leads back to a folder being scanned (compared by
//     device and inode) is a cycle: it is left out with a warning.
//   - a link to a folder is followed while it leads to the folder it led
//     to when it was last followed (knowLinkTargets(); compared by
//     compareIdentities() on the folder opened for the listing: only what
//     survives a replug tells another folder, so a disk that comes back
//     under another device number still holds it), or when none is
//     remembered for it (a link seen first). A
//     link whose destination is gone or cannot be read, or that now leads
//     to another folder (an empty mount point left by a disk unmounted, a
//     folder put in the old one's place), is listed itself as a folder and
//     its contents are not: it is reported in `unlistedFolders` and
//     `waitingLinks`, with a warning naming it; one that leads to another
//     folder holding files is reported there and in `linksElsewhere`,
//     without a warning (the caller merges it). A link whose destination
//     is gone counts as a link to a folder when a folder was remembered
//     for it or the store holds a folder at its path; else it is left out
//     as a link to nothing.
//   - two names in one folder that differ only in letter case or Unicode
//     normalisation cannot both live on the service: the one the store
//     already knows (else the first in byte order) is kept, every other is
//     parked with a warning naming both.
// Parked twins are reported in `protectedPaths`, folders whose contents
// cannot be read in `unlistedFolders`: the caller must not read the
// absence of what lies there as deletions.
//
// A large tree gives hundreds of thousands of records, so they are kept
// small: every path lives in one shared text buffer (`paths`) and a record
// holds its place there; folderInfo()/fileInfo() build the full record for
// the few that become tasks.
//
// Nothing is written, nothing is followed for writing. Single-threaded;
// reads only the file system and the arrays passed in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/base/DiskIdentity.h"
#include "foundation/records/QVDirInfo.h"
#include "foundation/records/QVFileInfo.h"
#include "sync/tasks/HeldRoot.h"
#include "sync/tasks/LinkTexts.h"

namespace vx {

// A place in LocalScanResult::paths.
struct ScanPathRef {
  uint64_t at = 0;
  uint32_t length = 0;
  bool ascii = false;  // only ASCII bytes: byte order is the canonical order
};

struct LocalScanFolder {
  ScanPathRef path;  // logical path ending in "/"
  int64_t createTime = 0;
  int64_t modifyTime = 0;
  // The entry's own identity (a link's, not its destination's): a folder
  // renamed or moved keeps it. With createTime (its birth time) and the
  // file system's id the result keeps per device, LocalScanResult::
  // identityOf() gives the whole identity.
  uint64_t device = 0;
  uint64_t inode = 0;
};

struct LocalScanFile {
  ScanPathRef path;       // logical path
  int32_t refIndex = -1;  // index into LocalScanResult::refPaths, -1: none
  uint32_t mode = 0;      // permission bits
  int64_t size = 0;
  int64_t createTime = 0;
  int64_t modifyTime = 0;
  // The identity of the file whose content this is (for a link, the file
  // it leads to): a file renamed or moved keeps it (see identityOf()).
  uint64_t device = 0;
  uint64_t inode = 0;
};

struct LocalScanResult {
  std::string paths;  // every record's path, one after another
  std::vector<LocalScanFolder> folders;
  std::vector<LocalScanFile> files;
  // The physical paths of files reached through a link (fileRefAbsPath).
  std::vector<std::string> refPaths;
  // User-facing warnings (parked twins, link cycles, unreadable folders).
  std::vector<std::string> warnings;
  // Paths (folders ending in "/", or files) whose store rows, and those
  // below them, must not be compared: their local state is unknown.
  std::vector<std::string> protectedPaths;
  // Folders listed themselves whose contents could not be read: the store
  // rows below them (not their own) must not be compared.
  std::vector<std::string> unlistedFolders;
  // The links to folders followed (see knowLinkTargets()): each one's
  // path (ending in "/") and the identity of the folder it led to.
  std::vector<std::pair<std::string, DiskIdentity>> linkTargets;
  // The links to folders not followed this pass (also in unlistedFolders):
  // what is remembered of them stays.
  std::vector<std::string> waitingLinks;
  // The warnings of the links in waitingLinks that wait with one (their
  // folder gone or unreadable, another empty folder in its place), in the
  // order found; each is in `warnings` too.
  std::vector<std::string> linkWarnings;
  // Of those, the links that now lead to another folder holding files:
  // each one's path and the identity of that folder (no warning: they are
  // the caller's to merge).
  std::vector<std::pair<std::string, DiskIdentity>> linksElsewhere;
  // The file systems of the folders listed: device number -> the file
  // system's lasting id, read once per file system rather than kept per
  // record.
  std::vector<std::pair<uint64_t, uint64_t>> fileSystems;

  std::string_view pathOf(const ScanPathRef& ref) const {
    return std::string_view(paths).substr(ref.at, ref.length);
  }
  // The full records, as the store would describe them.
  QVDirInfo folderInfo(const LocalScanFolder& folder) const;
  QVFileInfo fileInfo(const LocalScanFile& file) const;
  // The record's identity on disk; the file system's lasting id is 0 where the
  // scan listed no folder on the record's device (a link to a file
  // elsewhere).
  DiskIdentity identityOf(const LocalScanFolder& folder) const;
  DiskIdentity identityOf(const LocalScanFile& file) const;
  uint64_t fileSystemOf(uint64_t device) const;
  // -1, 0 or 1 in the records' path order (QVFileInfo::compare).
  int compare(const ScanPathRef& a, const ScanPathRef& b) const;
  // Sorts both arrays in that order.
  void sortByPath();
};

class LocalTreeScanner {
 public:
  // `isKnownPath` tells whether the store holds a row at exactly that path;
  // it decides which of two twins stays. It may be empty.
  LocalTreeScanner(std::vector<std::string> ignorePaths,
                   std::function<bool(const std::string&)> isKnownPath);

  // Scans `folderPath` (ending in "/"). With `logicalPath` (ending in "/")
  // the records carry paths below it instead, and the files carry their
  // physical paths in fileRefAbsPath.
  void scan(const std::string& folderPath, const std::string* logicalPath, LocalScanResult& out);

  // Scans what lies below `root`'s path (and is not reached through a link
  // inside it) below the held folder instead of through the path: a scan
  // then lists the folder the pass holds, never what the path leads to
  // meanwhile (see HeldRoot.h). A root that holds nothing lists nothing
  // there (ENOENT: a missing folder). Folders reached through a link are
  // still opened by their destination's path.
  void holdRoot(localfs::HeldRoot root) { root_ = std::move(root); }

  // What is remembered of the folder each link to a folder led to, by the
  // link's logical path (ending in "/"): nullptr when nothing is. Called
  // during scan() only.
  void knowLinkTargets(std::function<const DiskIdentity*(const std::string&)> targetAt) {
    linkTargetAt_ = std::move(targetAt);
  }

 private:
  struct Impl;
  std::vector<std::string> ignorePaths_;
  bool checkFiles_ = false;  // an exclusion prefix not ending in "/" may match a file
  std::function<bool(const std::string&)> isKnownPath_;
  std::optional<localfs::HeldRoot> root_;
  std::function<const DiskIdentity*(const std::string&)> linkTargetAt_;
};

// Text of the warning for a parked twin: the parked name, then the kept one.
inline constexpr const char* kNameTwinParked = "无法同步“%@”：与“%@”的名称仅大小写或编码不同";
// A folder link that leads back into a folder that contains it.
inline constexpr const char* kLinkCycleSkipped = "未同步文件夹链接“%@”：它指向包含它的文件夹";
// A folder whose contents cannot be read.
inline constexpr const char* kFolderUnreadable = "无法读取文件夹“%@”的内容：%@";
// The warnings of a link to a folder that waits (kLinkTargetMissing,
// kLinkTargetEmpty) are in sync/tasks/LinkTexts.h: the downloads that wait
// for such a link say them too.
// An entry whose name is not valid UTF-8: left as it is and not synced.
// The folder, then the printable part of the name.
inline constexpr const char* kNameNotUtf8 = "未同步文件夹“%@”中的“%@”：名称含有无效字符";

}  // namespace vx
