// Backup calls (OpenAPI "/api/backup/", access_token required). A source
// belongs to the account that created it; every call about one checks that
// (20111 otherwise). Names and paths are stored and answered percent-escaped.
//
//   create          `name`, `path`, `cycle`, `mode`: {"spaceId", "userId",
//                   "deviceInfo": {"computerName", "diskSerialNum"}}
//   modify          `backupId`, `name`, `path`, `cycle`, `mode`, `status`
//   delete          `backupId`
//   list            {"objects": [{"backupMode", "backupStatus", "deviceInfo",
//                   "name", "path", "spaceId", "userId"}]}
//   info            `backupId`: {"synBackupInfo": {"path", "name", "deviceInfo",
//                   "userId", "spaceId", "backupStatus", "backupMode"},
//                   "spaceInfo": {"size"}, "firstBackupTime", "newBackupTime"}
//                   (times in ms, 0 before the first snapshot)
//   createSnapshot  `backupId`: {"snapshotId"} (an empty snapshot)
//   setStatus       `backupId`, `status`
//   listSnapshot    `backupId`: {"objects": [{"snapshotId", "size", "userId",
//                   "fileCount", "backupTime" (ms), "dirCount", "backupId",
//                   "summary"}]}
//   listSnapshotResources  `snapshotId`: {"objects": [{"type" (1 folder),
//                   "id", "version", "size", "name", "fullName"}]}
#pragma once

#include "localservice/BackupStore.h"
#include "localservice/OpenAPIEndpoint.h"
#include "localservice/ServiceContext.h"

namespace movari::local {

// The device a source is recorded for when the caller names none.
inline constexpr const char* kDefaultBackupComputer = "localhost";

void registerBackupCalls(OpenAPIEndpoint& api, BackupStore& backups);

}  // namespace movari::local
