// File-system rules for the folder chosen as the sync folder. Reentrant;
// they only read the file system, except for canUseAsRootDir's probe.
#pragma once

#include <string>
#include <vector>

namespace vx {

// True when the sync folder can live at `path` (absolute): it is a folder the
// user may write into and enter and that takes the sync folder's mark (a
// small file is written into it and removed again), or, when nothing exists
// there yet, the nearest existing folder above it may be written into, so
// the folder can be created. A link at `path` is followed; one that leads
// nowhere is refused.
bool canUseAsRootDir(const std::string& path);

// True when the sync folder kept from an earlier sign-in is at `path`
// (absolute; a link at the path is followed, as the engine follows it):
// something is there, and when `mark` (the identifier the store keeps for
// the folder) is not empty, it is a folder carrying that mark. False when
// nothing is there (a link leading nowhere, a folder whose disk is not
// attached, with or without its mount point) or the folder there is not the
// marked one (the empty mount point of such a disk): keeping the settings
// must then not make or take a folder there. Something there that cannot be
// opened counts as present; canUseAsRootDir refuses it. Only reads.
bool keptRootDirPresent(const std::string& path, const std::string& mark);

// True when the folder at `path` holds any entry, hidden ones included; a
// folder that cannot be listed (or does not exist) holds none.
bool hasEntries(const std::string& path);

// The local folders below `root` (ending with "/") that an exclude entry
// (root-relative, "/a/b/") also covers because their path equals the
// entry's except for letter case; the entry's own exact folder is not
// listed. Paths are returned root-relative with a trailing "/".
std::vector<std::string> caseVariantFolders(const std::string& root,
                                            const std::vector<std::string>& excludeDirs);

}  // namespace vx
