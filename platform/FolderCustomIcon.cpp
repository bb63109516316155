/*
 * Sets or unsets one GIO metadata attribute of a folder by running the `gio` program and judging
 * it by its exit status.
 */
#include "platform/FolderCustomIcon.h"

#include <chrono>
#include <vector>

#include "platform/FileUri.h"
#include "platform/Spawn.h"

namespace vx::platform {

namespace {

bool runGio(std::vector<std::string> argv) {
  SpawnRequest request;
  request.argv = std::move(argv);
  request.captureError = true;
  SpawnResult result;
  // Success needs all three: a gio that ran but reported an error counts as a failure, like one
  // that could not be run.
  return runProcess(request, std::chrono::seconds(10), result) == 0 && result.exited &&
         result.exitStatus == 0;
}

}  // namespace

bool setFolderCustomIcon(const std::string& folder, const std::string& imagePath,
                         const std::string& gioProgram) {
  return runGio({gioProgram, "set", "-t", "string", folder, "metadata::custom-icon",
                 fileUriFromPath(imagePath)});
}

bool clearFolderCustomIcon(const std::string& folder, const std::string& gioProgram) {
  // The type "unset" removes the attribute, so no value follows its name.
  return runGio({gioProgram, "set", "-t", "unset", folder, "metadata::custom-icon"});
}

}  // namespace vx::platform
