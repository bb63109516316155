// Recognises a downloaded file that was put in place just before the
// program died, before the store learnt that it was: the file row still
// says "downloading" while the file already stands at its path.
//
// Such a file is the engine's own and holds exactly what the service held
// at the version being downloaded; the chunk rows of that version (written,
// with their MD5s, before anything is put in place) describe that content.
// A file that differs from them in any byte, or in size, is someone else's
// (an edit made after placing it, a file the user put there) and is never
// taken for the download.
//
// Reads the file (all of it); writes nothing. Reentrant; callable from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/records/ChunkStatus.h"
#include "sync/tasks/HeldRoot.h"

namespace vx {

// The whole MD5 of the regular file at `path` (below the sync root `root`,
// never through a link) when its content is exactly the one `chunks`
// describe: they cover it from offset 0 without gap or overlap and each
// range has its chunk's MD5 (no chunks: an empty file). Nothing otherwise,
// also when the file cannot be read.
std::optional<std::string> placedDownloadMD5(const localfs::HeldRoot& root, const std::string& path,
                                             std::vector<ChunkStatus> chunks);

}  // namespace vx
