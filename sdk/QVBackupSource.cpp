/*
 * Keeps a backup source's local status and its coarser remote code in step, and prints the source
 * as one line of text with its times in UTC.
 */
#include "sdk/QVBackupSource.h"

#include <ctime>

#include "foundation/base/StringFormat.h"

namespace vx {

namespace {

// A time in seconds since 1970 as the platform's standard date text.
std::string dateText(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // Must stay a UTC conversion, because the format ends in a fixed +0000; an unset time of 0
  // prints as 1970-01-01 00:00:00 +0000.
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return buf;
}

}  // namespace

void QVBackupSource::setStatus(int32_t status) {
  status_ = status;
  switch (status) {
    case 0:
      remoteStatus = 2;
      break;
    case 1:
    case 2:
      remoteStatus = 1;
      break;
    case -2:
    case -3:
    case -5:
    case -6:
      remoteStatus = 3;
      break;
    case -4:
      remoteStatus = 5;
      break;
    // The local status has already changed here: after 1 and then 7, status_ is 7 while
    // remoteStatus stays 1.
    default:
      break;
  }
}

std::string QVBackupSource::description() const {
  return stringWithFormat(
      "userID:%lld, spaceID:%lld, diskSpace:%lld,  backupMode:%d, status:%d, remoteStatus:%d, "
      "computerName:%@, diskSerialNumber:%@, sourcePath:%@,  backupName:%@, createTime:%@, "
      "modifyTime:%@, firstBackupTime:%@, lastBackupTime:%@,  nextBackupTime:%@, needSync:%d",
      userID, spaceID, diskSpace, backupMode, status_, remoteStatus, computerName, diskSerialNumber,
      sourcePath, backupName, dateText(createTime), dateText(modifyTime), dateText(firstBackupTime),
      dateText(lastBackupTime), dateText(nextBackupTime), static_cast<int32_t>(needSync));
}

}  // namespace vx
