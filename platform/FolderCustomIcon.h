// A folder's custom icon on the desktop, kept as GIO metadata
// ("metadata::custom-icon", stored by GVfs in the user's metadata store):
// nothing is written into the folder itself. Where GVfs or `gio` is
// missing the calls fail and the folder keeps its usual icon.
//
// Blocking (one `gio set` run, at most 10 s); any thread.
#pragma once

#include <string>

namespace vx::platform {

// Shows the picture `imagePath` (absolute) as the icon of `folder`. False
// when `gio` failed or could not be run.
bool setFolderCustomIcon(const std::string& folder, const std::string& imagePath,
                         const std::string& gioProgram = "/usr/bin/gio");

// Gives `folder` its usual icon again. False when `gio` failed or could not
// be run.
bool clearFolderCustomIcon(const std::string& folder,
                           const std::string& gioProgram = "/usr/bin/gio");

}  // namespace vx::platform
