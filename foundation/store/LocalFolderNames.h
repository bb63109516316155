// Names of the folders the client keeps inside and around the root folder.
#pragma once

namespace vx {

// The root folder the wizard proposes in the home folder (and appends to a
// folder the user picks).
inline constexpr const char* kLocalRootDir = "VexaDrive";
// The root folder's name under the product's former name; an opening of an
// old store renames a root folder of that name.
inline constexpr const char* kOldLocalRootDir = "Brisova";
// The download cache inside the root folder.
inline constexpr const char* kLocalCacheDir = ".movari.cache";
// The sync folder's own mark directly inside it, and the name it is written
// under before it takes that one (see the sync engine's RootMark.h).
inline constexpr const char* kRootMarkFileName = ".movari.root";
inline constexpr const char* kRootMarkAsideName = ".movari.root.new";
// Parent of all team-space folders, directly under the sync root.
inline constexpr const char* kLocalGroupRootDir = "我的团队协作区";

}  // namespace vx
