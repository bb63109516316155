/*
 * Formats a backup snapshot as one line of text, cutting its millisecond time to whole seconds
 * first, so 1999 prints as 00:00:01 on 1970-01-01.
 */
#include "sdk/QVBackupSnapshot.h"

#include <ctime>

#include "foundation/base/StringFormat.h"

namespace vx {

std::string QVBackupSnapshot::description() const {
  std::time_t t = static_cast<std::time_t>(backupTime / 1000);
  std::tm tm{};
  // UTC conversion is what makes the literal +0000 below true.
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return stringWithFormat(
      "spaceID:%lld, userID:%lld, snapshotID:%lld, backupSize:%lld, backupTime:%@, "
      "fileCount:%lld, dirCount:%lld, summary:%@",
      spaceID, userID, snapshotID, backupSize, std::string(buf), fileCount, dirCount, summary);
}

}  // namespace vx
