// One snapshot of a backup source. Plain record without a reader: the
// snapshot listing call fills it field by field.
#pragma once

#include <cstdint>
#include <string>

namespace vx {

class QVBackupSnapshot {
 public:
  int64_t spaceID = 0;     // "backupId"
  int64_t userID = 0;      // "userId"
  int64_t snapshotID = 0;  // "snapshotId"
  int64_t backupSize = 0;  // bytes
  int64_t backupTime = 0;  // milliseconds since 1970
  int64_t fileCount = 0;
  int64_t dirCount = 0;
  std::string summary;
  std::string rootDir;  // last path component of the backup source's path
  std::string snapshotTimeOfDay;
  std::string snapshotTimeOfHour;

  // "spaceID:%lld, userID:%lld, snapshotID:%lld, backupSize:%lld,
  // backupTime:%@, fileCount:%lld, dirCount:%lld, summary:%@", the time as
  // "yyyy-MM-dd HH:mm:ss +0000" of backupTime / 1000 seconds.
  std::string description() const;
};

}  // namespace vx
