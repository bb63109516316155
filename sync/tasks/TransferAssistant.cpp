#include "sync/tasks/TransferAssistant.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "foundation/base/FileDigest.h"
#include "foundation/base/Log.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/base/QVLogger.h"
#include "foundation/base/RegularFile.h"
#include "foundation/base/StringFormat.h"
#include "foundation/base/SyncScope.h"
#include "foundation/dispatch/BackgroundPool.h"
#include "foundation/dispatch/SerialQueue.h"
#include "foundation/store/DBAccessor.h"
#include "sdk/MovariAPIClient.h"
#include "sync/tasks/LocalFs.h"
#include "sync/tasks/TransferTexts.h"

namespace vx {

namespace {

// A fetched chunk whose bytes do not match its record; never a code of the
// client, only the assistant's own marker.
constexpr int32_t kBadChunkBody = INT32_MIN;

void postCompletion(DispatchQueue& queue, TransferAssistant::Completion callback, int32_t code) {
  auto shared = std::make_shared<TransferAssistant::Completion>(std::move(callback));
  queue.async([shared, code] { (*shared)(code); });
}

bool writeFully(int fd, const std::string& bytes, int64_t offset) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Closes the descriptor when its last holder lets go.
struct Descriptor {
  int fd;
  explicit Descriptor(int f) : fd(f) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

std::shared_ptr<const int> sharedDescriptor(int fd) {
  auto holder = std::make_shared<const Descriptor>(fd);
  return std::shared_ptr<const int>(holder, &holder->fd);
}

bool readFully(int fd, std::string& bytes, int64_t length, int64_t offset) {
  bytes.resize(static_cast<size_t>(length));
  int64_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, bytes.data() + done, static_cast<size_t>(length - done),
                              static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

}  // namespace

// One chunk in flight (or waiting for its retry). `ticket` changes whenever
// the slot is cleared, so an answer or retry meant for an earlier use of the
// slot finds it stale.
struct TransferAssistant::Slot {
  ChunkStatus chunkStatus;
  size_t progressIndex = 0;
  std::shared_ptr<HttpRequest> requestHolder;
  uint64_t ticket = 0;
  bool busy = false;
  bool waiting = false;
  uint32_t badBodies = 0;

  void clearAll() {
    if (requestHolder) requestHolder->clearDelegatesAndCancel();
    requestHolder.reset();
    chunkStatus = ChunkStatus();
    busy = false;
    waiting = false;
    badBodies = 0;
    ++ticket;
  }
  void cancel() {
    if (requestHolder) requestHolder->cancel();
  }
};

TransferAssistant::TransferAssistant(MovariAPIClient& client, DBAccessor& db, QVLogger& logger,
                                     DispatchQueue& taskQueue)
    : client_(client),
      db_(db),
      logger_(logger),
      queue_(taskQueue),
      alive_(std::make_shared<int>(0)),
      writes_(std::make_shared<PendingWrites>()),
      digestQueue_(std::make_unique<SerialQueue>("com.movari.transferDigestQueue")) {
  for (size_t i = 0; i < kSlotCount; ++i) slots_.push_back(std::make_unique<Slot>());
}

// Chunk writes still running on the background pool; the destructor waits
// for them, since each posts its answer to the task queue.
struct TransferAssistant::PendingWrites {
  std::mutex mutex;
  std::condition_variable done;
  size_t count = 0;

  void begin() {
    std::lock_guard lock(mutex);
    ++count;
  }
  void end() {
    std::lock_guard lock(mutex);
    if (--count == 0) done.notify_all();
  }
  void waitForAll() {
    std::unique_lock lock(mutex);
    done.wait(lock, [this] { return count == 0; });
  }
};

// The running MD5 of a download's cache file. Touched only by the reads on
// the digest queue (which run one at a time, in file order); `cancelled`
// lets a read of an ended transfer stop early.
struct TransferAssistant::WholeDigest {
  IncrementalMD5 md5;
  std::string buffer;
  bool failed = false;
  std::atomic<bool> cancelled{false};
  // Some reads ran on the digest queue (set when the download reports).
  bool queued = true;

  // Folds bytes [from, to) of `fd` into the digest.
  void fold(int fd, int64_t from, int64_t to) {
    constexpr int64_t kPiece = int64_t{1} << 20;
    // Sized for the read at hand: a small file needs no megabyte buffer.
    const auto want = static_cast<size_t>(std::min(kPiece, std::max<int64_t>(to - from, 0)));
    if (buffer.size() < want) buffer.resize(want);
    for (int64_t at = from; at < to && !failed;) {
      if (cancelled.load(std::memory_order_relaxed)) return;
      const int64_t n = std::min(kPiece, to - at);
      if (!readFully(fd, buffer, n, at)) {
        failed = true;
        return;
      }
      md5.update(buffer.data(), static_cast<size_t>(n));
      at += n;
    }
  }
};

TransferAssistant::~TransferAssistant() {
  alive_.reset();
  if (digest_) digest_->cancelled = true;
  dropFinishedDigest();
  digestQueue_->shutdown();
  writes_->waitForAll();
  for (auto& slot : slots_) slot->clearAll();
  file_.reset();
}

std::function<void(Task)> TransferAssistant::completionPoster() const {
  return [alive = std::weak_ptr<int>(alive_), queue = &queue_](Task step) {
    if (!alive.expired()) queue->async(std::move(step));
  };
}

void TransferAssistant::runOnQueue(Task step) {
  if (queue_.isCurrent()) {
    step();
    return;
  }
  queue_.async(std::move(step));
}

void TransferAssistant::initTaskAndStart(int64_t targetUserID, const QVFileInfo& fileInfo,
                                         std::string absPath, int32_t taskType,
                                         Completion callback) {
  auto holder = std::make_shared<Completion>(std::move(callback));
  std::weak_ptr<int> alive = alive_;
  queue_.async([this, alive, targetUserID, info = fileInfo, path = std::move(absPath), taskType,
                holder]() mutable {
    if (alive.expired()) return;
    start(targetUserID, std::move(info), std::move(path), taskType, std::move(*holder));
  });
}

void TransferAssistant::stop() {
  std::weak_ptr<int> alive = alive_;
  queue_.async([this, alive] {
    if (!alive.expired()) stopOnQueue();
  });
}

void TransferAssistant::clearAll() {
  if (queue_.isCurrent()) {
    clearOnQueue();
    return;
  }
  std::weak_ptr<int> alive = alive_;
  queue_.async([this, alive] {
    if (!alive.expired()) clearOnQueue();
  });
}

bool TransferAssistant::isUpload() const {
  return taskType_ == kTransferNewUpload || taskType_ == kTransferResumedUpload;
}

void TransferAssistant::start(int64_t targetUserID, QVFileInfo fileInfo, std::string absPath,
                              int32_t taskType, Completion callback) {
  if (callback_) {
    VXLogError("a transfer was started while another one runs");
    return postCompletion(queue_, std::move(callback), kQVInvalidArgument);
  }
  if (errorCode_ != 0) {
    // A stop that came while nothing ran reaches the next transfer.
    const int32_t code = errorCode_;
    clearOnQueue();
    return postCompletion(queue_, std::move(callback), code);
  }
  if (taskType < kTransferNewUpload || taskType > kTransferResumedDownload) {
    VXLogError("unknown transfer type %d", taskType);
    return postCompletion(queue_, std::move(callback), kQVInvalidArgument);
  }
  ++generation_;
  dropFinishedDigest();
  targetUserID_ = targetUserID;
  fileInfo_ = std::move(fileInfo);
  operationFilePath_ = std::move(absPath);
  taskType_ = taskType;
  callback_ = std::move(callback);
  errorCode_ = 0;

  int fd = -1;
  std::shared_ptr<const int> handed = std::move(handedFile_);
  localfs::HeldRoot handedRoot = std::move(handedRoot_);
  handedRoot_ = localfs::HeldRoot();
  if (isUpload()) {
    // Only the regular file the task read is sent: whatever took its name
    // meanwhile (a FIFO would hold the open and the task thread for good)
    // ends the task as changed, and the next scan looks at it. The file the
    // task checked and handed over is read, never looked up by path again.
    if (handed) {
      file_ = std::move(handed);
      fd = *file_;
      uploadRoot_ = std::move(handedRoot);
    } else {
      fd = openRegularFile(operationFilePath_, O_RDONLY);
      if (fd >= 0) file_ = sharedDescriptor(fd);
    }
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !isExpectedUpload(st))) {
      // The report closes the file.
      VXLogInfo("%@ changed before its upload began", operationFilePath_);
      return report(kQVTaskCancelled);
    }
  } else if (handed) {
    // The file the checked walk opened: nothing is looked up by path again.
    file_ = std::move(handed);
    fd = *file_;
  } else {
    // The cache file is created when missing and neither truncated nor
    // sized: a resumed download keeps the chunks already written.
    // Read as well as written: the whole-file digest reads chunks back.
    fd = openRegularFile(operationFilePath_, O_RDWR | O_CREAT, 0666);
  }
  if (fd >= 0 && !file_) file_ = sharedDescriptor(fd);
  if (fd < 0) {
    VXLogError("cannot open the transfer file: %@", std::strerror(errno));
    return report(kQVTaskCancelled);
  }

  // Count what this run moves and what earlier runs already did.
  totalTasksCount_ = 0;
  lastFinishedTasksCount_ = 0;
  for (const auto& chunk : progress_) {
    if (chunk.status == kChunkNeedProcess) {
      ++totalTasksCount_;
    } else {
      ++lastFinishedTasksCount_;
    }
  }
  VXLogDebug("total tasks count = %lu, finished tasks count = %lu",
             static_cast<unsigned long>(totalTasksCount_),
             static_cast<unsigned long>(lastFinishedTasksCount_));
  if (!isUpload()) {
    // Chunks done by earlier runs are folded in first.
    digest_ = std::make_shared<WholeDigest>();
    digestQueued_ = false;
    advanceDigest();
  }
  if (progress_.empty() || totalTasksCount_ == 0) {
    return isUpload() ? report(kQVSuccess) : finishDownload();
  }
  if (isUpload() && sendsHeld_) {
    // The service refuses chunk sends of many files: this one waits with
    // them instead of being refused in turn. Its rows say what is left.
    VXLogInfo("%@ waits with its chunks until the service takes chunk sends again",
              operationFilePath_);
    return report(kQVChunkSendsHeld);
  }

  while (curTransferringTasksCount_ < kMaxInFlight && hasMoreChunkToProcess()) {
    size_t free = 0;
    while (slots_[free]->busy) ++free;
    Slot& slot = *slots_[free];
    slot.clearAll();
    slot.busy = true;
    slot.progressIndex = static_cast<size_t>(curProgressIndex_);
    slot.chunkStatus = progress_[slot.progressIndex];
    transferSlot(free, false);
    if (!callback_ || errorCode_ != 0) return;  // ended while starting
  }
}

bool TransferAssistant::hasMoreChunkToProcess() {
  if (curProgressIndex_ == -2) return false;
  for (int64_t i = curProgressIndex_ + 1; i < static_cast<int64_t>(progress_.size()); ++i) {
    if (progress_[static_cast<size_t>(i)].status == kChunkNeedProcess) {
      curProgressIndex_ = i;
      return true;
    }
  }
  curProgressIndex_ = -2;
  return false;
}

bool TransferAssistant::checkValid() const {
  struct stat st {};
  if (!isUpload()) {
    // A cache file removed meanwhile has no name left; its descriptor is
    // asked, never its path.
    return file_ && ::fstat(*file_, &st) == 0 && st.st_nlink > 0;
  }
  // The chunks are read from the open file: it must be as planned, and
  // still the file at its name (another one put in its place is a change
  // too, whatever its size and times).
  struct stat held {};
  if (!file_ || ::fstat(*file_, &held) != 0 || held.st_nlink == 0 || !isExpectedUpload(held)) {
    return false;
  }
  if (uploadRoot_.held()) {
    // Asked below the folder the task opened the file from: the folder's
    // path may lead elsewhere by now.
    localfs::HeldItem item;
    localfs::ItemState now;
    return item.hold(uploadRoot_, operationFilePath_) == 0 && item.look(now) == 0 &&
           now.identity.device == static_cast<uint64_t>(held.st_dev) &&
           now.identity.inode == static_cast<uint64_t>(held.st_ino);
  }
  return ::stat(operationFilePath_.c_str(), &st) == 0 && st.st_dev == held.st_dev &&
         st.st_ino == held.st_ino;
}

bool TransferAssistant::isExpectedUpload(const struct stat& st) const {
  return S_ISREG(st.st_mode) && static_cast<int64_t>(st.st_size) == fileInfo_.fileSize &&
         millisFromFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) == fileInfo_.fileModifyTime;
}

bool TransferAssistant::processNewChunk(size_t index, bool fetch) {
  if (errorCode_ != 0) {
    slots_[index]->busy = false;
    aboutToStopByTheReasonOf(errorCode_);
    return false;
  }
  if (!fetch) return true;
  Slot& slot = *slots_[index];
  if (!hasMoreChunkToProcess()) {
    slot.clearAll();
    if (curFinishedTasksCount_ == totalTasksCount_ && curTransferringTasksCount_ == 0 &&
        waitingRetries_ == 0) {
      if (isUpload()) {
        report(kQVSuccess);
      } else {
        finishDownload();
      }
    }
    return false;
  }
  if (!checkValid()) {
    slot.clearAll();
    aboutToStopByTheReasonOf(kQVTaskCancelled);
    return false;
  }
  slot.clearAll();
  slot.busy = true;
  slot.progressIndex = static_cast<size_t>(curProgressIndex_);
  slot.chunkStatus = progress_[slot.progressIndex];
  return true;
}

void TransferAssistant::transferSlot(size_t index, bool fetch) {
  if (!processNewChunk(index, fetch)) return;
  if (isUpload()) {
    sendSlot(index);
  } else {
    recvSlot(index);
  }
}

void TransferAssistant::sendSlot(size_t index) {
  Slot& slot = *slots_[index];
  std::string bytes;
  if (!readFully(*file_, bytes, slot.chunkStatus.length, slot.chunkStatus.startPosition)) {
    // The file is shorter than when it was planned: it changed.
    slot.busy = false;
    return aboutToStopByTheReasonOf(kQVTaskCancelled);
  }
  ++curTransferringTasksCount_;
  std::weak_ptr<int> alive = alive_;
  const uint64_t generation = generation_;
  const uint64_t ticket = slot.ticket;
  slot.requestHolder =
      client_.sendChunk(targetUserID_, fileInfo_.fileID, slot.chunkStatus, std::move(bytes),
                        HttpProgress{}, [this, alive, index, generation, ticket](QVResult code) {
                          queue_.async([this, alive, index, generation, ticket, code] {
                            if (!alive.expired())
                              onChunkDone(index, generation, ticket, code, nullptr);
                          });
                        });
}

void TransferAssistant::recvSlot(size_t index) {
  Slot& slot = *slots_[index];
  ++curTransferringTasksCount_;
  // The client fills its own buffer and swaps it in: one copy per chunk.
  auto body = std::make_shared<std::string>();
  std::weak_ptr<int> alive = alive_;
  const uint64_t generation = generation_;
  const uint64_t ticket = slot.ticket;
  slot.requestHolder = client_.recvChunk(
      targetUserID_, fileInfo_.fileID, slot.chunkStatus, body, HttpProgress{},
      [this, alive, index, generation, ticket, body](QVResult code) {
        if (alive.expired()) return;
        runOnQueue([this, alive, index, generation, ticket, code, body] {
          if (!alive.expired()) onChunkDone(index, generation, ticket, code, body);
        });
      },
      completionPoster());
}

void TransferAssistant::onChunkDone(size_t index, uint64_t generation, uint64_t ticket,
                                    int32_t code, std::shared_ptr<std::string> body) {
  Slot& slot = *slots_[index];
  // An answer for a transfer that has reported, or for an earlier use of
  // this slot, changes nothing.
  if (generation != generation_ || ticket != slot.ticket || !slot.busy) return;
  slot.requestHolder.reset();
  if (curTransferringTasksCount_ > 0) --curTransferringTasksCount_;

  if (code == kQVSuccess && !isUpload()) {
    // Only bytes that match the chunk list reach the file: the client has
    // compared them with the listed MD5; the length is checked here too.
    if (!body || static_cast<int64_t>(body->size()) != slot.chunkStatus.length) {
      VXLogError("chunk %lld arrived with other bytes than listed",
                 static_cast<long long>(slot.chunkStatus.chunkID));
      code = kBadChunkBody;
    } else if (static_cast<int64_t>(body->size()) <= kInlineIoBytes) {
      // A small chunk goes into the page cache in microseconds: written
      // here, in the same order of steps as the write off the queue.
      ++curTransferringTasksCount_;
      const int error =
          writeFully(*file_, *body, slot.chunkStatus.startPosition) ? 0 : (errno ? errno : EIO);
      return onChunkWritten(index, generation, ticket, error);
    } else {
      // Written off this queue; the chunk stays in flight until then, so a
      // stop is reported only once the write is back.
      ++curTransferringTasksCount_;
      std::weak_ptr<int> alive = alive_;
      const int64_t offset = slot.chunkStatus.startPosition;
      DispatchQueue* queue = &queue_;
      writes_->begin();
      BackgroundPool::shared().async([this, alive, queue, writes = writes_, file = file_,
                                      body = std::move(body), offset, index, generation, ticket] {
        const int error = writeFully(*file, *body, offset) ? 0 : (errno ? errno : EIO);
        queue->async([this, alive, index, generation, ticket, error] {
          if (!alive.expired()) onChunkWritten(index, generation, ticket, error);
        });
        writes->end();
      });
      return;
    }
  }
  if (code != kQVSuccess) return dealWithError(index, code);
  chunkFinished(index);
}

void TransferAssistant::onChunkWritten(size_t index, uint64_t generation, uint64_t ticket,
                                       int writeError) {
  Slot& slot = *slots_[index];
  if (generation != generation_ || ticket != slot.ticket || !slot.busy) return;
  if (curTransferringTasksCount_ > 0) --curTransferringTasksCount_;
  if (writeError != 0) {
    VXLogError("cannot write a received chunk: %@", std::string(std::strerror(writeError)));
    slot.busy = false;
    return aboutToStopByTheReasonOf(kQVLackOfDiskSpace);
  }
  chunkFinished(index);
}

void TransferAssistant::chunkFinished(size_t index) {
  Slot& slot = *slots_[index];
  networkRetryTimes_ = 0;
  ++curFinishedTasksCount_;
  VXLogDebug("one chunk finished, curFinishedTasksCount = %lu, totalTasksCount = %lu",
             static_cast<unsigned long>(curFinishedTasksCount_),
             static_cast<unsigned long>(totalTasksCount_));
  if (isUpload()) showProgressTooltip();
  progress_[slot.progressIndex].status = 0;
  // Recorded before the next chunk is admitted, and for this file version
  // only. The only chunk of a download is recorded deferred: nothing is put
  // in place before whenDownloadDigestReady() committed it, and a crash
  // before that costs one small chunk fetched again.
  const bool onlyChunkOfDownload = !isUpload() && progress_.size() == 1;
  (void)db_.updateFileProgress(fileInfo_.fileID, fileInfo_.fileVersion, slot.chunkStatus.chunkID,
                               onlyChunkOfDownload ? StoreWrite::Deferred : StoreWrite::Now);
  if (!isUpload()) advanceDigest();
  transferSlot(index, true);
}

void TransferAssistant::dealWithError(size_t index, int32_t code) {
  Slot& slot = *slots_[index];
  if (errorCode_ != 0) {
    slot.busy = false;
    return aboutToStopByTheReasonOf(errorCode_);
  }
  switch (code) {
    case kQVLackOfDiskSpace:
      slot.busy = false;
      return aboutToStopByTheReasonOf(kQVLackOfDiskSpace);
    case kQVNetworkFailure:
    case kQVRequestCancelled:
      // A cancel the assistant did not ask for is a request lost like any
      // other, and counts as a network failure.
      if (++networkRetryTimes_ > kNetworkErrorRetryTimes) {
        slot.busy = false;
        return aboutToStopByTheReasonOf(kQVNetworkRetryExhausted);
      }
      return retrySlot(index);
    case kBadChunkBody:
    case kQVDataMismatch:
    case kQVHeaderError130:
      // Tried again after a pause a bounded number of times: a service that
      // keeps giving this answer would otherwise hold the transfer, and the
      // whole engine with it, for good. Then the transfer ends: a fetched
      // body that never matched its list starts the task over; a refusal
      // ends it with its code, and the engine decides when the file is
      // tried again, as for any item that keeps failing.
      if (++slot.badBodies >= kMaxBadChunkBodies) {
        slot.busy = false;
        const bool badBody = !isUpload() && code != kQVHeaderError130;
        return aboutToStopByTheReasonOf(badBody ? kQVTaskCancelled : code);
      }
      return retryLater(index);
    default:
      // A code without a retry ends the transfer with that code, so the
      // file task and the state machine see it.
      slot.busy = false;
      return aboutToStopByTheReasonOf(code);
  }
}

void TransferAssistant::retryLater(size_t index) {
  Slot& slot = *slots_[index];
  slot.waiting = true;
  ++waitingRetries_;
  std::weak_ptr<int> alive = alive_;
  const uint64_t generation = generation_;
  const uint64_t ticket = slot.ticket;
  queue_.after(kChunkRetryDelay, [this, alive, index, generation, ticket] {
    if (alive.expired()) return;
    Slot& s = *slots_[index];
    if (generation != generation_ || ticket != s.ticket || !s.waiting) return;
    s.waiting = false;
    if (waitingRetries_ > 0) --waitingRetries_;
    retrySlot(index);
  });
}

void TransferAssistant::retrySlot(size_t index) {
  // A chunk tried again is read (or written) again: the file must still be
  // the one the transfer was planned for, as for a chunk taken afresh.
  // Changed meanwhile, its bytes no longer match the chunk list, and every
  // further try would be refused.
  if (errorCode_ == 0 && !checkValid()) {
    slots_[index]->busy = false;
    return aboutToStopByTheReasonOf(kQVTaskCancelled);
  }
  transferSlot(index, false);
}

void TransferAssistant::aboutToStopByTheReasonOf(int32_t reason) {
  // A service in trouble (a 5xx, a reply it could not read) may still
  // answer the chunks already on their way: they are let finish and
  // recorded, so the next try does not move them again. Anything else, and
  // a stop that comes meanwhile, withdraws them.
  const bool letInFlightFinish = reason == kQVServerUnavailable ||
                                 reason == kQVServerUnknownError || reason == kQVServerSystemError;
  if (errorCode_ == 0) {
    errorCode_ = reason;
    for (auto& slot : slots_) {
      if (slot->waiting) {
        // The pending retry is dropped: its ticket goes stale.
        slot->clearAll();
      } else if (!letInFlightFinish) {
        slot->cancel();
      }
    }
    waitingRetries_ = 0;
  } else if (reason == kQVTransferStopped) {
    for (auto& slot : slots_) {
      if (!slot->waiting) slot->cancel();
    }
  }
  // Reported once the last request in flight has come back.
  if (curTransferringTasksCount_ == 0 && waitingRetries_ == 0 && callback_) report(errorCode_);
}

void TransferAssistant::stopOnQueue() {
  if (callback_) return aboutToStopByTheReasonOf(kQVTransferStopped);
  if (errorCode_ == 0) errorCode_ = kQVTransferStopped;
}

void TransferAssistant::useDownloadFile(int fd) {
  handedFile_ = fd >= 0 ? sharedDescriptor(fd) : nullptr;
  handedRoot_ = localfs::HeldRoot();
}

void TransferAssistant::useUploadFile(int fd, localfs::HeldRoot root) {
  handedFile_ = fd >= 0 ? sharedDescriptor(fd) : nullptr;
  handedRoot_ = fd >= 0 ? std::move(root) : localfs::HeldRoot();
}

void TransferAssistant::clearOnQueue() {
  handedFile_.reset();
  handedRoot_ = localfs::HeldRoot();
  Completion pending = std::move(callback_);
  resetRun();
  progress_.clear();
  dropFinishedDigest();
  errorCode_ = 0;
  if (pending) postCompletion(queue_, std::move(pending), kQVTransferStopped);
}

void TransferAssistant::report(int32_t code) {
  Completion callback = std::move(callback_);
  resetRun();
  if (callback) postCompletion(queue_, std::move(callback), code);
}

void TransferAssistant::resetRun() {
  for (auto& slot : slots_) slot->clearAll();
  if (digest_) digest_->cancelled = true;
  digest_.reset();
  digestQueued_ = false;
  digestFrontier_ = 0;
  digestEnd_ = 0;
  digestBroken_ = false;
  file_.reset();
  uploadRoot_ = localfs::HeldRoot();
  fileInfo_ = QVFileInfo();
  operationFilePath_.clear();
  curTransferringTasksCount_ = 0;
  curFinishedTasksCount_ = 0;
  totalTasksCount_ = 0;
  waitingRetries_ = 0;
  curProgressIndex_ = -1;
  targetUserID_ = 0;
  networkRetryTimes_ = 0;
  taskType_ = 0;
  // The reason was reported to this transfer; it must not reach the next.
  errorCode_ = 0;
  ++generation_;
}

void TransferAssistant::advanceDigest() {
  if (!digest_ || digestBroken_) return;
  const int64_t from = digestEnd_;
  while (digestFrontier_ < progress_.size() && progress_[digestFrontier_].status == 0) {
    const ChunkStatus& chunk = progress_[digestFrontier_];
    if (chunk.startPosition != digestEnd_ || chunk.length < 0) {
      // Records that do not tile the file leave the check to a full read.
      digestBroken_ = true;
      return;
    }
    digestEnd_ += chunk.length;
    ++digestFrontier_;
  }
  if (digestEnd_ == from) return;
  // Every chunk up to digestEnd_ has been written (its write came back
  // before it was marked done), so the read sees the bytes.
  if (!digestQueued_ && digestEnd_ - from <= kInlineIoBytes) {
    digest_->fold(*file_, from, digestEnd_);
    return;
  }
  digestQueued_ = true;
  digestQueue_->async(
      [state = digest_, file = file_, from, to = digestEnd_] { state->fold(*file, from, to); });
}

void TransferAssistant::finishDownload() {
  // The digest is kept for the caller only when it covers the whole file.
  if (digest_ && !digestBroken_ && digestEnd_ == fileInfo_.fileSize) {
    finishedDigest_ = std::move(digest_);
    finishedDigest_->queued = digestQueued_;
  }
  report(kQVSuccess);
}

void TransferAssistant::dropFinishedDigest() {
  if (finishedDigest_) finishedDigest_->cancelled = true;
  finishedDigest_.reset();
}

void TransferAssistant::whenDownloadDigestReady(
    OnceCallback<void(int32_t stored, std::string md5)> then) {
  auto holder = std::make_shared<OnceCallback<void(int32_t, std::string)>>(std::move(then));
  std::shared_ptr<WholeDigest> state = std::move(finishedDigest_);
  std::weak_ptr<int> alive = alive_;
  DispatchQueue* queue = &queue_;
  DBAccessor* db = &db_;
  // On the task queue, after the commit of the download's store writes.
  auto deliver = [alive, queue, db, holder](std::string md5) {
    db->commitDeferredThen(*queue, [alive, holder, md5 = std::move(md5)](bool committed) mutable {
      if (alive.expired()) return;
      if (!committed) VXLogError("the store did not keep the download's records");
      (*holder)(committed ? kQVSuccess : kQVDBUpdateFailed, std::move(md5));
    });
  };
  if (!state) {
    deliver(std::string());
    return;
  }
  if (!state->queued) {
    // Every read ran here: the digest is complete already.
    deliver(state->failed || state->cancelled ? std::string() : state->md5.finish());
    return;
  }
  // Queued behind the last read of the file, so the digest is complete.
  digestQueue_->async([state, deliver] {
    deliver(state->failed || state->cancelled ? std::string() : state->md5.finish());
  });
}

void TransferAssistant::showProgressTooltip() {
  const double done = static_cast<double>(curFinishedTasksCount_ + lastFinishedTasksCount_);
  const double all = static_cast<double>(totalTasksCount_ + lastFinishedTasksCount_);
  const std::string percent = stringWithFormat("%.1f%%", all > 0 ? done * 100.0 / all : 100.0);
  logger_.setTooltip(kTooltipProgress,
                     lastFinishedTasksCount_ == 0 ? kFileUploadingWithProgressTooltip
                                                  : kFileContinueUploadingWithProgressTooltip,
                     fileInfo_.fileName, percent);
}

}  // namespace vx
