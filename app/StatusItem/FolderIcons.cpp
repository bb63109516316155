/*
 * Pairs the root folder and two folders below it with a picture each and runs the gio program once
 * per pair, in turn, so a folder that is skipped or fails does not keep the others from getting
 * their icon.
 */
#include "app/StatusItem/FolderIcons.h"

#include <filesystem>
#include <utility>
#include <vector>

#include "app/StatusItem/StatusTexts.h"
#include "foundation/store/LocalFolderNames.h"
#include "platform/FileUri.h"
#include "platform/Spawn.h"

namespace vx {

int setupAllFoldersIcons(const std::string& rootDir, const FolderIconSet& icons) {
  // The paths below are joined by plain concatenation, so the root's closing slash is needed; an
  // empty or relative root gives 0 before any process starts.
  if (rootDir.empty() || rootDir.front() != '/') return 0;
  const std::vector<std::pair<std::string, std::string>> folders{
      {rootDir, "folderIcon.png"},
      {rootDir + kLocalGroupRootDir + "/", "groupIcon.png"},
      {rootDir + kLocalPhotoRootDir + "/", "photoIcon.png"},
  };
  int set = 0;
  for (const auto& [folder, image] : folders) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) continue;
    // A missing picture would leave the folder with a broken icon.
    if (!std::filesystem::is_regular_file(icons.iconFolder + "/" + image, ec)) continue;
    platform::SpawnRequest request;
    request.argv = {icons.gioProgram,
                    "set",
                    "-t",
                    "string",
                    folder,
                    "metadata::custom-icon",
                    platform::fileUriFromPath(icons.iconFolder + "/" + image)};
    request.captureError = true;
    platform::SpawnResult result;
    // All three tests must hold for a folder to count: with three folders and one gio run exiting
    // with 1, the result is 2.
    if (platform::runProcess(request, std::chrono::seconds(10), result) == 0 && result.exited &&
        result.exitStatus == 0) {
      ++set;
    }
  }
  return set;
}

}  // namespace vx
