/*
 * Reads a birth time from statx output only when the mask marks it filled.
 */
#include "foundation/base/FileBirthTime.h"

#include "foundation/base/SyncScope.h"

namespace vx {

int64_t birthTimeMillis(const struct statx& st) {
  if (!(st.stx_mask & STATX_BTIME)) return 0;
  return millisFromFileTime(st.stx_btime.tv_sec, st.stx_btime.tv_nsec);
}

}  // namespace vx
