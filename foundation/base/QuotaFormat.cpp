/*
 * Picks the unit by range and divides by that unit's size in kilobytes.
 */
#include "foundation/base/QuotaFormat.h"

#include <cstdio>

namespace vx {

std::string getFormattedQuotaString(int64_t kb) {
  char buf[64];
  if (kb >= 0 && kb < 1024) {
    std::snprintf(buf, sizeof buf, "%lld KB", static_cast<long long>(kb));
  } else if (kb >= 1024 && kb < 1048576) {
    // 1536 gives "1.5 MB". Rounding happens after the unit is chosen, so 1048575 reads "1024.0
    // MB", not "1.0 GB".
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(kb) / 1024.0);
  } else if (kb >= 1048576 && kb < 1073741824) {
    std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(kb) / 1048576.0);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f TB", static_cast<double>(kb) / 1073741824.0);
  }
  return buf;
}

}  // namespace vx
