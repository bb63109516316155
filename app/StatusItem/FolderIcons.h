// Custom folder icons for the root folder and two of its folders, set as
// GIO metadata ("metadata::custom-icon", kept by GVfs in the user's
// metadata store): nothing is ever written into the synced folders. Where
// GVfs is missing the call fails and the folders keep their usual icons.
//
// Blocking (one `gio set` per folder); any thread.
#pragma once

#include <string>

namespace vx {

struct FolderIconSet {
  std::string iconFolder;  // holds folderIcon.png, groupIcon.png, photoIcon.png
  std::string gioProgram = "/usr/bin/gio";
};

// `rootDir` ends with "/". Folders that do not exist, and folders whose
// picture is missing from `iconFolder`, get nothing. Returns
// how many icons were set.
int setupAllFoldersIcons(const std::string& rootDir, const FolderIconSet& icons);

}  // namespace vx
