// Helpers shared by the upload tasks: the path of an item inside its space
// (for log lines), the look-up of the service identifier of the folder
// that is to hold a new or moved item, the free room of a space, and the
// steps the new-file and modified-file uploads share (the check of a broken
// upload, the room check of a parked retry, the commit of a sent file, the
// parked warning).
//
// Called on the task processor queue while a task runs; they read the store
// and the sync sources. Nothing changes the sources or the folder rows while
// a task runs (small-file uploads running side by side write only their own
// file rows). The
// asynchronous steps answer on the main queue (the client's queue) when
// they reach the service, at once otherwise; the caller keeps what its
// completion refers to alive until it has run.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/base/QVErrorCodes.h"
#include "foundation/dispatch/OnceCallback.h"
#include "foundation/records/ChunkStatus.h"
#include "foundation/records/QVFileInfo.h"
#include "sdk/QuotaInfo.h"
#include "sync/tasks/SyncContext.h"

namespace vx {

// The part of `absPath` after the space's root folder `rootDir` (ending in
// "/"), keeping that final "/" as first character: "/home/u/Disk/a/b.txt"
// below "/home/u/Disk/" gives "/a/b.txt". A path outside the root is
// returned unchanged.
std::string pathInSpace(const std::string& rootDir, const std::string& absPath);

// The service identifier of the folder holding `itemPath` in the space of
// `targetUserID`: 0 for the space's root folder, else the synchronised
// folder row at that path. When that folder has no synchronised row, the
// parked folder rows from `clearFromPath` upward are dropped and
// kQVTaskCancelled is returned; nothing is sent to the service then.
[[nodiscard]] QVResult resolveParentDirID(SyncContext& ctx, int64_t targetUserID,
                                          const std::string& itemPath,
                                          const std::string& clearFromPath, int64_t& parentID);

// The free room in bytes of the space of `targetUserID` from a quota
// listing (quotas are counted in KB), or nothing when the listing has no
// entry for that space.
std::optional<int64_t> freeBytesOfSpace(const std::optional<std::vector<QuotaInfo>>& quotas,
                                        int64_t targetUserID);

// Opens the content of `file` (at `contentPath`) for its upload and hands
// it to `ta` (TransferAssistant::useUploadFile()), so that the plan, the
// digest, the resume check and every chunk read that one file. A file in
// the sync folder is opened below the folder the pass holds, never through
// the folder's path again; content a link in the sync folder leads to
// (fileRefAbsPath) where the link leads. The open file must be the one the
// scan read (file.fileIdentity, where known): another one put in its place
// or found at that name is not sent for it, whatever its size and times.
// 0; -4 when it is gone, no regular file or another file than the scan saw
// (the next scan looks again); -3 when it cannot be read. Nothing is handed
// over on a failure. On the task processor queue.
[[nodiscard]] QVResult openUploadSource(const SyncContext& ctx, TransferAssistant& ta,
                                        const QVFileInfo& file, const std::string& contentPath);

// For tests of what may happen meanwhile: called with the content path
// before an upload opens its file (on the task processor queue, which it
// holds up). Empty: none. Set before the engine starts.
void setUploadOpenHook(std::function<void(const std::string& path)> hook);

// True when some chunk row is still to be sent (kChunkNeedProcess).
bool hasChunksToDo(const std::vector<ChunkStatus>& rows);

// The check before a broken upload goes on: `rows` (the file's chunk rows)
// become `ta`'s progress() (the running task's assistant), file.fileAbsPath becomes `contentPath`
// (which may be one of file's own fields), and
// DeltaTransfer::continueUploadFile checks the file against the rows. On a
// failure the transfer's state is cleared; on success the "continue
// uploading" tooltip names `tooltipName` when one is given. `done` gets the
// check's code. Call where the transfer's progress() may be touched.
void checkBrokenUpload(SyncContext& ctx, TransferAssistant& ta, QVFileInfo& file,
                       const std::string& contentPath, std::vector<ChunkStatus> rows,
                       std::optional<std::string> tooltipName, OnceCallback<void(int32_t)> done);

// For a broken upload whose check failed (the file changed or went since):
// when every chunk of the version being sent had gone, its commit may have
// reached the service before the program learnt the answer (a crash, a
// lost reply), and then no version is left to drop. Asks the service
// (blocking) whether it holds `row.fileID` at `row.fileVersion`; when it
// does, the upload went through: the file's row takes that version,
// synchronised, with the service's size and MD5 and `row`'s folder and
// times, and true is returned. Those times must be the ones of the content
// that was sent (older than any change since), so the next scan sends the
// change as the file's next version. False, with nothing written, when the
// service holds another version, no such file, or cannot be asked.
bool adoptCommittedUpload(SyncContext& ctx, int64_t targetUserID, QVFileInfo row);

// The first step of a parked file upload's retry. The file's content at
// `contentPath` must still have the size and modification time `file`
// records (else validateFileStatus's code, e.g. kQVFileAccessErr), and the
// space of `targetUserID` must have `neededBytes` free: kQVOutOfQuota when
// it has less, kQVTaskCancelled when the quota listing has no entry for the
// space, the listing's own code when it fails. `done` gets kQVSuccess or
// that code.
void checkRoomForParkedUpload(SyncContext& ctx, int64_t targetUserID, const QVFileInfo& file,
                              const std::string& contentPath, int64_t neededBytes,
                              OnceCallback<void(QVResult)> done);

// The commit after a file's chunks were sent. `done` gets `transferResult`
// when the transfer failed; kQVTaskCancelled when the file at
// file.fileAbsPath no longer has the recorded size and modification time
// (changed while it was sent: the next scan uploads what is there now);
// else the service's answer to the commit of file's identifier, version
// and size. Nothing is written to the store.
void commitSentFile(SyncContext& ctx, int64_t targetUserID, const QVFileInfo& file,
                    int32_t transferResult, OnceCallback<void(QVResult)> done);

// The warning of a parked file upload naming `fullName`: the out-of-room
// text for kQVOutOfQuota, the access text for kQVFileAccessErr, "" for any
// other reason.
std::string parkedUploadDescription(int32_t todoReason, const std::string& fullName);

}  // namespace vx
