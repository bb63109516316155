// The creation time every part of the sync engine records for a local file
// or folder: the file system's birth time, or 0 where it keeps none.
//
// One reading for all of them matters: a local rename is recognised by the
// size, creation time and modification time of the item that vanished
// matching those of the item that appeared, so a reader that put another
// time (the change time, the modification time) in place of a missing birth
// time would turn every later rename into a deletion plus a new upload.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>

namespace vx {

// Milliseconds since 1970 of `st`'s birth time (truncated like every file
// time we record), or 0 when statx left STATX_BTIME out of `st.stx_mask`.
int64_t birthTimeMillis(const struct statx& st);

}  // namespace vx
