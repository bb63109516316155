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
// Screen capture: the stream muxer refused the stream header.
inline constexpr QVResult kQVCaptureHeaderRefused = -5;
// A server listing whose parent chain has a gap or a loop.
inline constexpr QVResult kQVPathIncomplete = -6;
inline constexpr QVResult kQVSyncPaused = -10;
inline constexpr QVResult kQVApplySelectSync = -11;
inline constexpr QVResult kQVMoveRootDir = -12;
inline constexpr QVResult kQVRootDirExists = -14;
inline constexpr QVResult kQVRootDirMoveFailed = -15;
inline constexpr QVResult kQVRootDirMissing = -16;
inline constexpr QVResult kQVLackOfDiskSpace = -17;
inline constexpr QVResult kQVMountFailed = -18;
// The task queue's answer when only parked tasks are left (same value as
// kQVMountFailed; the two never meet).
inline constexpr QVResult kQVOnlyTodoTasksLeft = -18;
inline constexpr QVResult kQVNeedBreakDown = -19;
// A local deletion kept the file in the dated cache (moved / copied).
inline constexpr QVResult kQVMovedToCache = -20;
inline constexpr QVResult kQVCacheFileMiss = -21;
inline constexpr QVResult kQVCopiedToCache = -22;
// The local file system refuses every write (mounted read-only): nothing
// placed or fetched into it goes through until it takes writes again, so
// the item waits like one the service keeps failing.
inline constexpr QVResult kQVLocalDiskReadOnly = -25;
// An upload stopped before its first chunk left: the service keeps
// refusing chunk sends, and they wait as a whole. What the upload did (its
// announcement, its chunk rows) is kept, and it goes on once the wait ends.
inline constexpr QVResult kQVChunkSendsHeld = -26;
inline constexpr QVResult kQVTransferStopped = -30;
inline constexpr QVResult kQVFileUnchanged = -31;
inline constexpr QVResult kQVTooManyCancels = -32;
inline constexpr QVResult kQVNetworkRetryExhausted = -41;
inline constexpr QVResult kQVNetworkUnavailable = -45;
inline constexpr QVResult kQVNotFound = -63;
inline constexpr QVResult kQVNoCurrentUser = -65;
inline constexpr QVResult kQVAlreadyExist = -66;
inline constexpr QVResult kQVAccountSummaryUnreadable = -70;
// Codes of the service's legacy reply header "e" (see MovariAPIClient).
inline constexpr QVResult kQVHeaderFailed = -71;
inline constexpr QVResult kQVClientOutdated = -72;
inline constexpr QVResult kQVLoginRequired = -73;
inline constexpr QVResult kQVServerVersionChanged = -76;
inline constexpr QVResult kQVOutOfQuota = -77;
inline constexpr QVResult kQVDataMismatch = -78;
inline constexpr QVResult kQVHeaderError130 = -79;
inline constexpr QVResult kQVHeaderError500 = -80;
inline constexpr QVResult kQVHeaderError600 = -81;
inline constexpr QVResult kQVHeaderErrorOther = -82;
inline constexpr QVResult kQVChunkInfoUnavailable = -83;
inline constexpr QVResult kQVNetworkFailure = -90;
inline constexpr QVResult kQVRequestCancelled = -91;
inline constexpr QVResult kQVGetTokenFailed = -100;
// Screen capture could not start: no display, or the stream, encoder or
// connection could not be made (same value as kQVGetTokenFailed; the two
// never meet).
inline constexpr QVResult kQVCaptureStartFailed = -100;
inline constexpr QVResult kQVValidateTokenFailed = -101;
inline constexpr QVResult kQVRefreshTokenFailed = -102;
inline constexpr QVResult kQVServerListingFailed = -103;
// A call whose precondition was broken (an empty list, a missing
// destination); nothing was sent.
inline constexpr QVResult kQVInvalidArgument = -104;
// An operation this desktop cannot perform (loading code into another
// program); reported and logged, never attempted.
inline constexpr QVResult kQVUnsupported = -105;
// A store read whose statement failed and yielded no row at all.
inline constexpr QVResult kQVDBQueryFailed = -201;
// A store write after a service change did not take (the row is not as
// the change left it); the task is run again.
inline constexpr QVResult kQVDBUpdateFailed = -202;
inline constexpr QVResult kQVDBOpenFailed = -203;
inline constexpr QVResult kQVDBTableMissing = -204;
// A database copy for support could not be cleared of its secrets, so it
// is not sent.
inline constexpr QVResult kQVDBScrubFailed = -205;

// Codes from the service.
inline constexpr QVResult kQVServerUnavailable = 9000;
inline constexpr QVResult kQVServerUnknownError = 10000;
inline constexpr QVResult kQVServerSystemError = 10001;
inline constexpr QVResult kQVServerAPINotFound = 10002;
// OAuth errors.
inline constexpr QVResult kQVOAuthUnknownError = 20000;
inline constexpr QVResult kQVInsufficientScope = 20002;
inline constexpr QVResult kQVUnauthorizedClient = 20003;
inline constexpr QVResult kQVNoPrivilege = 20004;
inline constexpr QVResult kQVOutOfRateLimit = 20005;
inline constexpr QVResult kQVUnregisteredUser = 20006;
inline constexpr QVResult kQVMissingAccessToken = 20007;
inline constexpr QVResult kQVInvalidAccessToken = 20008;
inline constexpr QVResult kQVExpiredAccessToken = 20009;
inline constexpr QVResult kQVUnsupportedGrantType = 20010;
inline constexpr QVResult kQVInvalidClient = 20011;
inline constexpr QVResult kQVMissingParam = 20012;
inline constexpr QVResult kQVInvalidParam = 20013;
inline constexpr QVResult kQVInvalidGrant = 20014;
inline constexpr QVResult kQVInvalidRequestURL = 20015;
inline constexpr QVResult kQVInvalidScope = 20016;
inline constexpr QVResult kQVInvalidCode = 20017;
inline constexpr QVResult kQVExpiredRefreshToken = 20018;
inline constexpr QVResult kQVUnsupportedResponseType = 20019;
// Content errors.
inline constexpr QVResult kQVIllegalSharePassword = 20110;
inline constexpr QVResult kQVSourceNotFound = 20111;
inline constexpr QVResult kQVServerAlreadyExist = 20114;
inline constexpr QVResult kQVInvalidDirID = 20115;
inline constexpr QVResult kQVInvalidSelfID = 20116;
inline constexpr QVResult kQVEmptyDir = 20117;
inline constexpr QVResult kQVInvalidUser = 20119;
inline constexpr QVResult kQVOutOfSpace = 20120;
inline constexpr QVResult kQVFileAlreadyExist = 20127;
inline constexpr QVResult kQVInvalidDeliverForEmptyFolder = 30002;

}  // namespace vx
