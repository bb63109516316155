// Every result code of the client, in one place.
//
// Codes are signed 32-bit: 0 is success, negative values are outcomes and
// states decided by the client, positive values come from the service.
// Functions return them [[nodiscard]]; no exception crosses a subsystem
// boundary. Add new codes here, keeping the list sorted by value within each
// block.
#pragma once

#include <cstdint>

namespace vx {

using QVResult = int32_t;

inline constexpr int64_t kQVInvalidID = 0;

// Client-side outcomes and states.
inline constexpr QVResult kQVSuccess = 0;
inline constexpr QVResult kQVNothingToDo = -1;
inline constexpr QVResult kQVTasksQueued = -2;
inline constexpr QVResult kQVFileAccessErr = -3;
inline constexpr QVResult kQVTaskCancelled = -4;
inline constexpr QVResult kQVSyncPaused = -10;
inline constexpr QVResult kQVApplySelectSync = -11;
inline constexpr QVResult kQVMoveRootDir = -12;
inline constexpr QVResult kQVRootDirExists = -14;
inline constexpr QVResult kQVRootDirMoveFailed = -15;
inline constexpr QVResult kQVRootDirMissing = -16;
inline constexpr QVResult kQVLackOfDiskSpace = -17;
inline constexpr QVResult kQVNeedBreakDown = -19;
inline constexpr QVResult kQVCacheFileMiss = -21;
inline constexpr QVResult kQVTransferStopped = -30;
inline constexpr QVResult kQVTooManyCancels = -32;
inline constexpr QVResult kQVNetworkRetryExhausted = -41;
inline constexpr QVResult kQVNetworkUnavailable = -45;
inline constexpr QVResult kQVNotFound = -63;
inline constexpr QVResult kQVNoCurrentUser = -65;
inline constexpr QVResult kQVAlreadyExist = -66;
inline constexpr QVResult kQVAccountSummaryUnreadable = -70;
inline constexpr QVResult kQVServerVersionChanged = -76;
inline constexpr QVResult kQVOutOfQuota = -77;
inline constexpr QVResult kQVChunkInfoUnavailable = -83;
inline constexpr QVResult kQVNetworkFailure = -90;
inline constexpr QVResult kQVRequestCancelled = -91;
inline constexpr QVResult kQVServerListingFailed = -103;
// A store read whose statement failed and yielded no row at all.
inline constexpr QVResult kQVDBQueryFailed = -201;
inline constexpr QVResult kQVDBOpenFailed = -203;
inline constexpr QVResult kQVDBTableMissing = -204;

// Codes from the service.
inline constexpr QVResult kQVServerUnavailable = 9000;

}  // namespace vx
