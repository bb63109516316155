// Where the folders a download lands in stand now. A folder the store holds
// may have been renamed or moved here while files for it were still coming
// down; the download then follows it by its identity on disk instead of
// making the old name again (which would half undo the user's rename on
// every device).
//
// The identities are those the store keeps for the space's folders (what
// the local scans last saw, and what the engine recorded when it made a
// folder, see recordMadeFolder). Sameness needs the birth time (see
// DiskIdentity.h): where the file system keeps none, nothing is followed
// and the caller goes on as before.
//
// Reentrant; runs on the task processor queue. Reads the store and the
// folders below the held sync folder, never through a link. A folder found
// is remembered for the next files that need it (in memory, the last few,
// each checked by its identity again before it is used), so a renamed
// folder costs one walk of the tree, not one per file.
#pragma once

#include <cstdint>
#include <string>

#include "sync/tasks/SyncContext.h"

namespace vx {

// `path` (a file's, or a folder's ending in "/", below the sync folder) with
// its highest missing folder replaced by where that folder stands now, when
// the store keeps the folder's identity and a folder of that identity
// stands elsewhere below the sync folder. Otherwise `path` unchanged.
std::string followMovedFolders(const SyncContext& ctx, int64_t space, const std::string& path);

// Keeps in the store the identity of the folder the engine just made (or
// adopted) at `dirPath`, read from a descriptor of that folder, so that a
// rename coming right after (before any scan saw the folder, or across a
// kill) is still known as the same folder. A folder that cannot be opened,
// or a store that refuses the write, keeps nothing: the folder is then
// paired by its contents, as before.
void recordMadeFolder(const SyncContext& ctx, int64_t space, const std::string& dirPath);

}  // namespace vx
