// Zip archives for the support upload.
#pragma once

#include <string>

namespace vx {

// Writes a zip archive of `sourcePath` to `archivePath` (replacing it): for
// a folder, its contents with paths relative to it; for a file, the file
// under its own name. Symlinks are stored as links, never followed, and
// folders on another device are not entered. Returns true when the archive
// was written; on failure logs "can't zip file:<source>" and returns false,
// leaving any earlier file at `archivePath` as it was (the archive is built
// aside and moved into place at the end). Blocks until done; any thread.
[[nodiscard]] bool archiveFile(const std::string& sourcePath, const std::string& archivePath);

}  // namespace vx
