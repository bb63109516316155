// Moves the content of one file at a time between the local disk and the
// service, chunk by chunk, and reports one result code per transfer.
//
// The file task fills progress() (through DeltaTransfer, or from the store's
// chunk rows with DBAccessor::getFileProgress) and stores the chunk rows,
// then calls initTaskAndStart(). The assistant sends (types 1 and 3) or
// fetches (types 2 and 4) every chunk whose status is kChunkNeedProcess, in
// list order, at most kMaxInFlight requests at a time over kSlotCount slots.
// Each finished chunk is marked done in the store (this file version's row
// only) before the next chunk is admitted, so a broken transfer resumes from
// the rows.
//
// Threading: every piece of state lives on `taskQueue` (the task
// processor's queue, "com.movari.taskProcessorQueue"). initTaskAndStart()
// and stop() may be called from any thread: they post their step there.
// clearAll() runs at once when called on that queue, otherwise it is
// posted. progress(), generation() and isRunning() are for code running on
// that queue. An upload's answers arrive on the client's completion queue
// and are posted to `taskQueue`; a download's are delivered by the client
// straight to `taskQueue` (completionPoster()). A fetched chunk (its length
// checked here, its MD5 by the client) is written to the cache file on the
// background pool, its slot counting as in flight until the write is back
// on `taskQueue`; a chunk of at most kInlineIoBytes is written on
// `taskQueue` itself. The 2-second retries are delayed tasks of `taskQueue`
// (so a test that gives the queue a manual clock controls them).
// While a download runs, the chunks written so far are read back in file
// order on the assistant's own digest queue and folded into the whole
// file's MD5, so the file's check costs no second pass once the last chunk
// is in (see whenDownloadDigestReady()); a download whose reads stay within
// kInlineIoBytes is read back on `taskQueue`.
//
// Completion: called exactly once per initTaskAndStart(), always posted to
// `taskQueue` (never inside the call), with
//    0    every chunk is done (each row of this file version is 0);
//   -4    the file could not be opened or is no regular file (whatever
//         took its name is never waited on, see RegularFile.h), an
//         uploaded file changed size or modification time or another file
//         took its name (checked at the open, before each new chunk and
//         before each chunk tried again; the name below the held sync
//         folder when the task handed the file over), the cache file lost its name, or
//         a fetched chunk kept coming back with the wrong MD5 or length
//         (kMaxBadChunkBodies times for one chunk): the task starts over;
//  -78 -79 a chunk refused with this code kMaxBadChunkBodies times in a
//         row (-78 on the way up: the service found other bytes than the
//         chunk list announced); each try after the first comes
//         kChunkRetryDelay after the last answer;
//  -17    writing a received chunk failed (full disk, I/O error);
//  -30    stop() or clearAll() ended the transfer;
//  -41    kNetworkErrorRetryTimes network failures since the last finished
//         chunk, and one more;
//  -104   a start while another transfer still runs, or a type outside 1..4;
//  -26    an upload with chunks to send started while sends are held
//         (holdSends()): nothing was sent;
//  other  the first chunk answer the assistant has no retry for (9000,
//         -71, -72, -73, -77, -80, -81, -82, ...), which ends the transfer.
// A stop asked while no transfer runs is kept and reported, once, to the
// next start. After a transfer has reported, nothing it started (a late
// answer, a 2-second retry) has any effect: every answer and retry carries
// the transfer's generation and its slot's ticket and is dropped when stale.
//
// What a stop leaves: finished chunks stay done in the store, the cache
// file keeps the bytes written; chunks in flight are cancelled. After 9000,
// 10000 or 10001 (the service in trouble) the chunks already in flight are
// let finish and recorded before the transfer reports (a stop meanwhile
// still cancels them).
//
// Ownership: the task processor owns one assistant per lane (a small-file
// transfer running beside others has a lane of its own; see
// TaskProcessor.h); all of them share `taskQueue`. Destroy one on
// `taskQueue` or after that queue has been shut down; requests still
// running are withdrawn without calling back.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/dispatch/DispatchQueue.h"
#include "foundation/dispatch/OnceCallback.h"
#include "foundation/records/ChunkStatus.h"
#include "foundation/records/QVFileInfo.h"
#include "sync/tasks/HeldRoot.h"

namespace vx {

class DBAccessor;
class HttpRequest;
class MovariAPIClient;
class QVLogger;
class SerialQueue;

// The kinds of transfer initTaskAndStart() runs.
enum TransferType : int32_t {
  kTransferNewUpload = 1,       // read the file, send its chunks
  kTransferNewDownload = 2,     // create the cache file when missing, fetch chunks
  kTransferResumedUpload = 3,   // as 1, some rows already done
  kTransferResumedDownload = 4  // as 2, some rows already done
};

class TransferAssistant {
 public:
  using Completion = OnceCallback<void(int32_t)>;

  static constexpr size_t kSlotCount = 10;
  static constexpr size_t kMaxInFlight = 6;
  static constexpr uint32_t kNetworkErrorRetryTimes = 12;
  static constexpr std::chrono::milliseconds kChunkRetryDelay{2000};
  // Answers of one chunk that are tried again after kChunkRetryDelay (a
  // fetched body with the wrong MD5 or length, -78, -79) before the
  // transfer gives up: with -4 for a body that never matched, else with
  // the answer's code.
  static constexpr uint32_t kMaxBadChunkBodies = 5;

  // `client`, `db`, `logger` and `taskQueue` must outlive the assistant.
  // `logger` gets the upload progress tooltip.
  TransferAssistant(MovariAPIClient& client, DBAccessor& db, QVLogger& logger,
                    DispatchQueue& taskQueue);
  ~TransferAssistant();
  TransferAssistant(const TransferAssistant&) = delete;
  TransferAssistant& operator=(const TransferAssistant&) = delete;

  // Starts moving the chunks of `fileInfo` (its fileID, fileVersion,
  // fileName, fileSize and fileModifyTime are used) between `absPath` (the
  // file read for an upload, the cache file written for a download) and
  // space `targetUserID`. progress() must hold the chunk records and the
  // store their rows. Returns at once; see the header for the completion.
  void initTaskAndStart(int64_t targetUserID, const QVFileInfo& fileInfo, std::string absPath,
                        int32_t taskType, Completion callback);

  // Hands over the open cache file (read and write, opened relative to the
  // checked folder walk) that the next download writes instead of opening
  // `absPath`; the assistant owns `fd` from here. Dropped by clearAll() and
  // taken by the next start. On `taskQueue` only. A download started
  // without one opens `absPath` itself (only a regular file, never through
  // a final link).
  void useDownloadFile(int fd);
  // The descriptor handed over and not yet taken by a start, -1 when none;
  // on `taskQueue` only (a resumed download's check reads it).
  int handedDownloadFile() const { return handedFile_ ? *handedFile_ : -1; }

  // The same for the next upload: `fd` (read-only, owned from here) is the
  // file the task checked. The upload plans, reads every chunk from it and
  // never opens `absPath`; whether another file took its name meanwhile is
  // asked below `root` (the held sync folder), never through the folder's
  // path (a root that holds nothing: through `absPath`, for content that
  // lies outside the sync folder). Without one an upload opens `absPath`
  // itself (only a regular file). On `taskQueue` only; DeltaTransfer reads
  // handedUploadFile() to plan the upload.
  void useUploadFile(int fd, localfs::HeldRoot root);
  int handedUploadFile() const { return handedDownloadFile(); }

  // While held, an upload that has chunks to send reports -26 at its start
  // instead of sending them (an upload with nothing left to send still
  // reports 0; downloads are not held). Set by the task processor for each
  // run, before the task starts; on `taskQueue` only.
  void holdSends(bool held) { sendsHeld_ = held; }

  // Ends the running transfer with -30 (once, however often it is asked);
  // with no transfer running, the next start reports -30. Returns at once.
  void stop();

  // Back to idle: empties progress(), forgets a recorded stop, closes the
  // file. A transfer still running is ended: its requests are withdrawn and
  // its completion gets -30.
  void clearAll();

  // The chunk records of the current file, in file order (status 1 to do,
  // 0 done). Filled by DeltaTransfer and the file tasks before a start.
  std::vector<ChunkStatus>& progress() { return progress_; }
  const std::vector<ChunkStatus>& progress() const { return progress_; }

  // Changes at every start, report and clearAll(): work that captured an
  // older value must not touch progress() (DeltaTransfer uses it).
  uint64_t generation() const { return generation_; }
  // True between a start and its report.
  bool isRunning() const { return static_cast<bool>(callback_); }

  // For the download that last reported 0, called on `taskQueue` before
  // the next start or clearAll(): `then` gets, once the reads have caught
  // up, the MD5 of the cache file's bytes 0 to fileSize as read back in
  // order after every chunk was written; or "" when it could not be taken
  // (a read failed, the chunk records do not tile the file, no download
  // reported 0 since, or it was asked already): the caller then reads the
  // file itself. `then` runs on `taskQueue`, never inside the call; not at
  // all when the assistant is destroyed first. With `stored` 0, every store
  // write made for the download is in the file by then (a download of one
  // chunk records its chunk as a deferred write, so a burst of small
  // downloads shares one commit): the caller may put the file in place.
  // With kQVDBUpdateFailed the commit failed (full disk): the records are
  // lost, the file must stay where it is, and the caller reports the code.
  void whenDownloadDigestReady(OnceCallback<void(int32_t stored, std::string md5)> then);

  MovariAPIClient& client() { return client_; }
  DispatchQueue& queue() { return queue_; }
  // Delivers a client call's completion straight to `taskQueue` (no stop on
  // the client's completion queue); dropped once the assistant is gone.
  // The task queue must outlive the requests, as for every answer here.
  std::function<void(Task)> completionPoster() const;
  // Runs `step` now when called on `taskQueue`, else queues it there.
  void runOnQueue(Task step);

  // Chunks and reads of at most this many bytes are written, read back and
  // hashed on `taskQueue` itself: a hand-over to another thread and back
  // costs more than the work.
  static constexpr int64_t kInlineIoBytes = 64 * 1024;

 private:
  struct Slot;
  struct PendingWrites;
  struct WholeDigest;

  void start(int64_t targetUserID, QVFileInfo fileInfo, std::string absPath, int32_t taskType,
             Completion callback);
  void stopOnQueue();
  void clearOnQueue();
  bool isUpload() const;
  bool hasMoreChunkToProcess();
  bool checkValid() const;
  // The upload's file as the task read it: a regular file of its size and
  // modification time.
  bool isExpectedUpload(const struct stat& st) const;
  bool processNewChunk(size_t slot, bool fetch);
  void transferSlot(size_t slot, bool fetch);
  void sendSlot(size_t slot);
  void recvSlot(size_t slot);
  void onChunkDone(size_t slot, uint64_t generation, uint64_t ticket, int32_t code,
                   std::shared_ptr<std::string> body);
  void onChunkWritten(size_t slot, uint64_t generation, uint64_t ticket, int writeError);
  void chunkFinished(size_t slot);
  void dealWithError(size_t slot, int32_t code);
  void retryLater(size_t slot);
  // Sends (fetches) the slot's chunk again once the file passes checkValid().
  void retrySlot(size_t slot);
  void aboutToStopByTheReasonOf(int32_t reason);
  void report(int32_t code);
  void resetRun();
  void showProgressTooltip();
  void advanceDigest();
  void finishDownload();
  void dropFinishedDigest();

  MovariAPIClient& client_;
  DBAccessor& db_;
  QVLogger& logger_;
  DispatchQueue& queue_;

  std::vector<ChunkStatus> progress_;
  std::vector<std::unique_ptr<Slot>> slots_;
  QVFileInfo fileInfo_;
  std::string operationFilePath_;
  // The open transfer file; shared with a chunk write still running on the
  // background pool, so the descriptor outlives a stop or clearAll().
  std::shared_ptr<const int> file_;
  // The cache file handed over for the next download (useDownloadFile()),
  // or the file for the next upload (useUploadFile()).
  std::shared_ptr<const int> handedFile_;
  // The folder an upload's name is asked below (useUploadFile()): handed
  // over, then the running upload's.
  localfs::HeldRoot handedRoot_;
  localfs::HeldRoot uploadRoot_;
  uint64_t curTransferringTasksCount_ = 0;
  uint64_t curFinishedTasksCount_ = 0;
  uint64_t totalTasksCount_ = 0;
  uint64_t lastFinishedTasksCount_ = 0;
  uint64_t waitingRetries_ = 0;
  int64_t curProgressIndex_ = -1;
  int64_t targetUserID_ = 0;
  uint64_t networkRetryTimes_ = 0;
  int32_t taskType_ = 0;
  int32_t errorCode_ = 0;
  bool sendsHeld_ = false;
  Completion callback_;
  uint64_t generation_ = 1;
  // Expires with the assistant; posted answers check it before touching it.
  std::shared_ptr<int> alive_;
  std::shared_ptr<PendingWrites> writes_;

  // The whole-file digest of the running download (null otherwise), shared
  // with the reads queued on digestQueue_.
  std::shared_ptr<WholeDigest> digest_;
  // First chunk record not yet handed to the digest, and the file offset
  // the handed-over ones reach.
  size_t digestFrontier_ = 0;
  int64_t digestEnd_ = 0;
  bool digestBroken_ = false;
  // A read of the running download's digest went to digestQueue_ (every
  // later read must follow it there, in order).
  bool digestQueued_ = false;
  // The digest of the download that last reported 0, until it is asked for.
  std::shared_ptr<WholeDigest> finishedDigest_;
  std::unique_ptr<SerialQueue> digestQueue_;
};

}  // namespace vx
