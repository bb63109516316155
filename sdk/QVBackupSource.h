// A folder on some computer that the user backs up to the service; each
// backup run leaves a snapshot, and the source owns a backup space for them.
// Only a value holder: the backup calls in MovariAPIClient set its fields one
// by one, there is no JSON reader here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/QVBackupSnapshot.h"

namespace vx {

class QVBackupSource {
 public:
  int64_t userID = 0;   // owner of the source
  int64_t spaceID = 0;  // the source's identifier ("backupId") on the service
  int64_t diskSpace = 0;
  int32_t backupMode = 0;
  int32_t remoteStatus = 0;  // status code reported to the service
  // Points in time, seconds since 1970.
  int64_t createTime = 0;
  int64_t modifyTime = 0;
  int64_t firstBackupTime = 0;
  int64_t lastBackupTime = 0;
  int64_t nextBackupTime = 0;
  int64_t syncRemoteTime = 0;
  std::vector<QVBackupSnapshot> backupSnapshots;
  int64_t validBackupAmount = 0;
  bool needSync = false;
  std::string computerName;
  std::string diskSerialNumber;
  std::string sourcePath;
  std::string backupName;

  int32_t status() const { return status_; }
  // Sets the local status and keeps remoteStatus in step with it, using the
  // service's coarser codes: local 0 -> 2, 1 or 2 -> 1, -2/-3/-5/-6 -> 3,
  // -4 -> 5. Other local values do not touch remoteStatus.
  void setStatus(int32_t status);
  // Stores the remote status alone.
  void setBackupRemoteStatus(int32_t status) { remoteStatus = status; }
  // True when the status is 0 and a next backup time is set.
  bool isReadyToStart() const { return status_ == 0 && nextBackupTime != 0; }

  // "userID:%lld, spaceID:%lld, ..." with the five times as dates.
  std::string description() const;

 private:
  int32_t status_ = 0;
};

}  // namespace vx
