// Shared pieces of the download tasks: where the sync root, a space's root
// and the cache folder are, the conflict-copy names and the names of files
// kept in the dated deleted-file cache.
//
// Conflict names: a file in the way of a download at <dir>/<name>.<ext>
// moves to <dir>/<name>(冲突<time>).<ext>; a folder in the way moves to
// <path>(冲突<time>)/. The time text is the local time as
// "yyyy-MM-dd hh-mm-ss" (12-hour hour, no AM/PM), so two conflicts in the
// same second or twelve hours apart produce the same text: when the name is
// taken a free variant <name>(冲突<time>)(2).<ext>, (3), ... is used, and
// the move itself refuses to replace anything.
//
// Reentrant; the clock and the sources are read, never changed.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/base/DiskIdentity.h"
#include "foundation/dispatch/OnceCallback.h"
#include "foundation/records/QVFileInfo.h"
#include "sync/tasks/LocalFs.h"
#include "sync/tasks/SyncContext.h"

namespace vx {

class TransferAssistant;

// The sync root as the running pass holds it: every local write of a task
// lies below it, and is resolved from it, never from the root's path.
localfs::HeldRoot syncRootOf(const SyncContext& ctx);
// The cache folder ".movari.cache/" of the sync root.
std::string cacheDirOf(const SyncContext& ctx);

// Runs the download of `fileInfo` into the cache file `cachePath` and hands
// `done` its outcome once: kQVSuccess with the file's MD5 when every chunk
// is in and the store holds the download's records, else the failure code
// (the file then stays in the cache). Called on the assistant's queue.
void downloadIntoCache(TransferAssistant& assistant, int64_t targetUserID,
                       const QVFileInfo& fileInfo, const std::string& cachePath,
                       int32_t transferType,
                       OnceCallback<void(int32_t code, std::string md5)> done);
// The local root of a space (ending with "/").
std::string spaceRootOf(const SyncContext& ctx, int64_t targetUserID);
// The path of a local item inside its space, starting with "/" (the part
// after the space root, keeping the root's final "/").
std::string serverPathOf(const SyncContext& ctx, int64_t targetUserID, const std::string& absPath);

// Asks the service (blocking) whether `file` still lives at its path in the
// space under the same identifier: 0 when it does, -4 when it is gone, moved
// or replaced, the client's code when the question could not be answered.
int32_t checkFileStillOnServer(SyncContext& ctx, int64_t targetUserID, const QVFileInfo& file);

// Asks the service (blocking) whether it still offers the very content of
// `file` at its path: the same identifier, version and MD5. 0 when it does,
// -4 when the file is gone or changed, the client's code when the question
// could not be answered. A download whose bytes never matched that MD5
// stays parked while this answers 0 (fetching again gives the same bytes).
int32_t checkSameContentOnServer(SyncContext& ctx, int64_t targetUserID, const QVFileInfo& file);

// "yyyy-MM-dd hh-mm-ss" of the clock's current local time.
std::string conflictTimeText(const SyncContext& ctx);

// A conflict name split around the place where a variant number goes:
// prefix + ("" | "(2)" | "(3)" ...) + suffix.
struct ConflictName {
  std::string prefix;
  std::string suffix;
  std::string variant(int n) const;
};
// For a file in the way of a file download: parent folder (with "/"), the
// downloaded file's name and extension.
ConflictName fileConflictName(const std::string& parentDir, const std::string& fileName,
                              const std::string& fileExt, const std::string& timeText);
// For a folder in the way (`itemPath` without a trailing "/").
ConflictName folderConflictName(const std::string& itemPath, const std::string& timeText);
// For a file in the way of a folder: split at the last "." of its own name.
ConflictName nameConflictName(const std::string& itemPath, const std::string& timeText);

// Moves the item at `itemPath` to the first free variant of `name` (no
// replacing, no following links). 0 with `movedTo` set, or an errno value.
// With `sameItem` only a rename is tried (renameSameItem: the item keeps
// its inode, never copied across file systems).
int moveAside(const localfs::HeldRoot& root, const std::string& itemPath, const ConflictName& name,
              std::string& movedTo, bool sameItem = false);
// As moveAside() with `sameItem`, but only while the file at `itemPath` is
// still the item `seen` (device and inode) and no program has it open for
// writing (localfs::renameUnlessOpenForWriting()). 0 with `movedTo` set, or
// that call's errno for the first name that is not taken.
int moveAsideUnlessOpenForWriting(const localfs::HeldRoot& root, const std::string& itemPath,
                                  const ConflictName& name, const localfs::ItemState& seen,
                                  std::string& movedTo);

// Sets the non-folder item `itemPath` (no trailing "/"), which stands where
// the service holds a folder, aside under its own conflict name
// (nameConflictName), so the folder can take the name and the item goes up
// as a file of its new name. 0, or -3 when nothing moved: a parked deletion
// of a file or folder at that path waits there, or the move failed.
int32_t setAsideForFolder(SyncContext& ctx, const std::string& itemPath);

// Clears the way to `path` (an item below the space root of
// `targetUserID`): the first folder above it that is a regular file is set
// aside with setAsideForFolder(). 0 when every folder above is a folder or
// missing (the placing makes it) or the file was set aside; -3 when it
// could not be. Costs one look when nothing is in the way. A link on the
// way is left alone: the scan follows it as a folder.
int32_t clearFoldersAbove(SyncContext& ctx, int64_t targetUserID, const std::string& path);

// Whether `path` (below `root`), where a link stands on the way or at the
// name (the tasks' own calls refuse to pass it), leads to a regular file of
// `size` bytes and MD5 `md5`: opened read-only with links followed, as the
// scans follow them, and read for its digest; nothing is written, and
// nothing but a regular file is opened (a pipe there is never opened). `out`
// receives that file's stat when it does. A file another device added to a
// linked folder is then taken as synced where the same file already stands
// behind the link, instead of waiting for a download that may never be
// placed there.
bool identicalThroughLink(const localfs::HeldRoot& root, const std::string& path, int64_t size,
                          const std::string& md5, localfs::ItemStat& out);

// What stands at `path` (below `root`) with every link on the way and at
// the name followed, as the scans follow them: looked at, never opened.
// Two looks that compare equal saw the same item unchanged (its type,
// device, inode, size, modification and change times), so what was read
// of it once need not be read again.
struct BehindLink {
  int error = 0;      // errno of the look (ENOENT: nothing there), 0: looked at
  uint32_t type = 0;  // the S_IFMT bits
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifyTimeNs = 0;
  int64_t changeTimeNs = 0;
  bool isRegular() const { return error == 0 && type == S_IFREG; }
  bool operator==(const BehindLink&) const = default;
};
BehindLink lookThroughLink(const localfs::HeldRoot& root, const std::string& path);

// A download's wait for a link on the way to its target, or at its name:
// the link, whether what it leads to is gone, and the last look at what
// stands behind it at the target's name.
struct LinkWait {
  std::string link;
  bool targetGone = false;
  BehindLink behind;
};

// How a download whose target may lie behind a link is settled.
enum class ThroughLink {
  kNoLink,     // no link on the way or at the name: the download goes on
  kIdentical,  // the file behind the link is the service's: taken as synced
  kWaits,      // anything else: nothing is fetched; it waits for the link
};

// Nothing is ever written through a link. Where one stands on the way to
// `path` (below `root`) or at its name, what stands behind it is read only
// when it is a regular file of `size` bytes that changed since `wait`'s last
// look (an empty `md5` never matches); `behind` receives the stat of an
// identical file. `wait` is set while the download waits and reset
// otherwise. Logs when a download starts waiting for a link.
ThroughLink settleDownloadThroughLink(const localfs::HeldRoot& root, const std::string& path,
                                      int64_t size, const std::string& md5,
                                      std::optional<LinkWait>& wait, localfs::ItemStat& behind);

// The first link on the way to `path` (below `root`), or at its name: true
// with `link` its path (ending in "/" when it stands for a folder on the
// way) and `targetGone` whether what it leads to is missing; false when no
// link stands there (or the way cannot be looked at). Looks only.
bool linkOnTheWay(const localfs::HeldRoot& root, const std::string& path, std::string& link,
                  bool& targetGone);

// The relative folder and name under which a deleted file is kept:
// "<yyyy-MM-dd>/<name>(deleted <md5>).<ext>".
std::string keptFileRelativePath(const SyncContext& ctx, const std::string& fileName,
                                 const std::string& fileExt, const std::string& md5);

// Downloads placed after this many whole-file MD5 mismatches park the task.
inline constexpr int32_t kMaxChecksumFailures = 3;

// The identity of the cache file at `cachePath` (below `root`, opened, not
// followed through a link), for the file it becomes once renamed into
// place; nothing when it cannot be opened.
std::optional<DiskIdentity> cacheFileIdentity(const localfs::HeldRoot& root,
                                              const std::string& cachePath);

// Checks a finished cache file before it may be placed: -21 when it is not
// a regular file, -78 when its size or whole MD5 is not the service's
// (an empty expected MD5 never matches a non-empty file), else 0.
// `knownMD5`, when not empty, is the file's MD5 already taken while it was
// written (TransferAssistant::whenDownloadDigestReady()): the file is then not
// read again.
// `cacheStat`, when given, receives the cache file's stat.
int32_t verifyCacheContent(const localfs::HeldRoot& root, const std::string& cachePath,
                           int64_t expectedSize, const std::string& expectedMD5,
                           const std::string& knownMD5 = {},
                           localfs::ItemStat* cacheStat = nullptr);

// Readies `assistant` (the running task's) for a download of `file` into `cachePath`: makes the
// cache folder safe to write and hands the assistant the cache file opened
// there (prepareCacheFile()), then either checks the chunks an earlier run
// recorded against the cache file (`resume`) or fetches the chunk list, and
// shows the matching tooltip for `displayName`. `then` runs on the task
// queue with 0 and the transfer type to start (kTransferResumedDownload or
// kTransferNewDownload), or with the code to report (the assistant is then
// cleared).
void prepareChunkDownload(SyncContext& ctx, TransferAssistant& assistant, int64_t targetUserID,
                          const QVFileInfo& file, const std::string& cachePath,
                          const std::string& displayName, bool resume,
                          OnceCallback<void(int32_t code, int32_t transferType)> then);

// True when something other than a folder (a link, a file) holds the cache
// folder's name: downloads refuse it, write nothing through it and wait
// parked until the name is free again. Logs a warning the first time it is
// seen after the name was last fine (once per process, not per task).
bool cacheFolderRefused(const SyncContext& ctx);

// Makes the cache folder a real folder below the root (-3 while
// cacheFolderRefused()), clears a link planted at the cache file's name and
// opens the cache file (created when
// missing, never truncated) relative to the checked walk, so the transfer
// never writes through a link: 0 with `fd` owned by the caller, or with
// `fd` -1: -25 when the file system takes no writes (read-only), else -3.
int32_t prepareCacheFile(const SyncContext& ctx, const std::string& cachePath, int& fd);

// Creation and modification times (ms) of a placed file; false when it
// cannot be read.
bool placedFileTimes(const localfs::HeldRoot& root, const std::string& path, int64_t& createTime,
                     int64_t& modifyTime);

// The permission bits a placed file gets from the service's attribute:
// only the permission bits, never set-id or sticky, and never more than the
// umask allows.
uint32_t maskedFileMode(uint64_t fileAttribute);

}  // namespace vx
