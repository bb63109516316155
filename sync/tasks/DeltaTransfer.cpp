#include "sync/tasks/DeltaTransfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/base/FileBirthTime.h"
#include "foundation/base/FileDigest.h"
#include "foundation/base/Log.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/base/RegularFile.h"
#include "foundation/base/SyncScope.h"
#include "sdk/MovariAPIClient.h"
#include "sdk/WeakCheckSum.h"
#include "sync/tasks/TransferAssistant.h"

namespace vx {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads exactly `size` bytes at `offset`; false on an error or an early end.
bool readFully(int fd, char* buffer, int64_t size, int64_t offset) {
  int64_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, buffer + done, static_cast<size_t>(size - done),
                              static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

struct FileStat {
  bool exists = false;
  bool isDir = false;
  int64_t size = 0;
  int64_t createTime = 0;
  int64_t modifyTime = 0;
};

FileStat statOf(const struct statx& stx) {
  FileStat out;
  out.exists = true;
  out.isDir = S_ISDIR(stx.stx_mode);
  out.size = static_cast<int64_t>(stx.stx_size);
  out.modifyTime = millisFromFileTime(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
  // As the local scan reads it (0 without a birth time), so that the
  // recorded file is recognised when it is renamed later.
  out.createTime = birthTimeMillis(stx);
  return out;
}

FileStat statFile(const std::string& path) {
  struct statx stx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) return {};
  return statOf(stx);
}

// The same for the file open as `fd`; a file whose last name is gone
// counts as missing.
FileStat statOpenFile(int fd) {
  struct statx stx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0 ||
      stx.stx_nlink == 0) {
    return {};
  }
  return statOf(stx);
}

// Whether the file an upload reads is still as `file` records: the file
// handed over (`source`, see TransferAssistant::useUploadFile) itself, or
// the file at its path when none was.
int32_t uploadSourceUnchanged(int source, const QVFileInfo& file) {
  return source >= 0 ? validateOpenFileStatus(source, file.fileSize, file.fileModifyTime)
                     : validateFileStatus(file);
}

// Posts `code` to the assistant's queue for `callback`.
void post(TransferAssistant& assistant, DeltaTransfer::Completion callback, int32_t code) {
  auto shared = std::make_shared<DeltaTransfer::Completion>(std::move(callback));
  assistant.queue().async([shared, code] { (*shared)(code); });
}

// Runs `step` on the assistant's queue with the shared completion; used by
// the service answers, which arrive on the client's completion queue or,
// when delivered there directly, on the assistant's queue (run at once).
template <typename Step>
void onQueue(TransferAssistant& assistant, Step step) {
  auto holder = std::make_shared<Step>(std::move(step));
  assistant.runOnQueue([holder] { (*holder)(); });
}

// Chunk digests computed on helper threads while the reading thread feeds
// the whole-file digest: the plan of a new file costs about one pass of MD5.
class ChunkHasher {
 public:
  ChunkHasher(size_t chunkCount, size_t threads) : results_(chunkCount) {
    for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { run(); });
  }
  ~ChunkHasher() { finish(); }
  ChunkHasher(const ChunkHasher&) = delete;
  ChunkHasher& operator=(const ChunkHasher&) = delete;

  // A free buffer for the next chunk; waits while all are being hashed.
  std::unique_ptr<std::string> takeBuffer() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return !free_.empty() || allocated_ < kBuffers; });
    if (!free_.empty()) {
      auto b = std::move(free_.back());
      free_.pop_back();
      return b;
    }
    ++allocated_;
    auto b = std::make_unique<std::string>();
    b->resize(static_cast<size_t>(kChunkSize));
    return b;
  }

  void submit(size_t index, std::unique_ptr<std::string> bytes, size_t length) {
    if (workers_.empty()) {
      // Without helpers (a file of one chunk) the reading thread hashes.
      hash(index, std::string_view(bytes->data(), length));
      std::lock_guard lock(mutex_);
      free_.push_back(std::move(bytes));
      return;
    }
    std::lock_guard lock(mutex_);
    work_.push_back(Work{index, length, std::move(bytes)});
    cv_.notify_all();
  }

  // Waits for every submitted chunk and stops the helpers.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      cv_.notify_all();
    }
    for (auto& t : workers_) t.join();
  }

  struct Result {
    std::string md5;
    uint32_t weak = 0;
  };
  const std::vector<Result>& results() const { return results_; }

 private:
  static constexpr size_t kBuffers = 5;
  struct Work {
    size_t index;
    size_t length;
    std::unique_ptr<std::string> bytes;
  };

  void run() {
    for (;;) {
      Work w;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return !work_.empty() || stopping_; });
        if (work_.empty()) return;
        w = std::move(work_.front());
        work_.pop_front();
      }
      hash(w.index, std::string_view(w.bytes->data(), w.length));
      std::lock_guard lock(mutex_);
      free_.push_back(std::move(w.bytes));
      cv_.notify_all();
    }
  }

  void hash(size_t index, std::string_view bytes) {
    results_[index].md5 = MD5String(bytes);
    results_[index].weak = weakCheckSum(bytes);
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Work> work_;
  std::vector<std::unique_ptr<std::string>> free_;
  size_t allocated_ = 0;
  bool stopping_ = false;
  std::vector<Result> results_;
  std::vector<std::thread> workers_;
};

}  // namespace

DeltaTransfer& DeltaTransfer::sharedTransfer() {
  static DeltaTransfer instance;
  return instance;
}

ChunkStatus DeltaTransfer::buildNewChunk(std::string_view bytes, int64_t index,
                                         const ChunkStatus* previous) {
  ChunkStatus chunk;
  chunk.status = 1;
  chunk.chunkID = index;
  chunk.length = static_cast<int64_t>(bytes.size());
  chunk.weakCheckSum = weakCheckSum(bytes);
  chunk.MD5 = MD5String(bytes);
  if (previous) {
    chunk.pioneerChunkID = previous->chunkID;
    chunk.startPosition = previous->startPosition + previous->length;
  }
  return chunk;
}

int32_t DeltaTransfer::scanFile(const std::string& path, const QVFileInfo* expect,
                                std::vector<ChunkStatus>& progress, std::string& fileMD5) {
  progress.clear();
  Fd fd(openRegularFile(path, O_RDONLY));
  if (fd.get() < 0) return kQVTaskCancelled;
  return scanFileFrom(fd.get(), expect, false, progress, fileMD5);
}

int32_t DeltaTransfer::scanOpenFile(int fd, const QVFileInfo* expect,
                                    std::vector<ChunkStatus>& progress, std::string& fileMD5) {
  progress.clear();
  return scanFileFrom(fd, expect, true, progress, fileMD5);
}

int32_t DeltaTransfer::scanFileFrom(int fdIn, const QVFileInfo* expect, bool lookAtOpenFile,
                                    std::vector<ChunkStatus>& progress, std::string& fileMD5) {
  struct stat st {};
  if (::fstat(fdIn, &st) != 0) return kQVTaskCancelled;
  const int64_t size = static_cast<int64_t>(st.st_size);
  if (expect && size != expect->fileSize) return kQVTaskCancelled;
  (void)::posix_fadvise(fdIn, 0, 0, POSIX_FADV_SEQUENTIAL);

  IncrementalMD5 whole;
  if (!whole.ok()) return kQVTaskCancelled;
  const size_t count = static_cast<size_t>((size + kChunkSize - 1) / kChunkSize);
  // Helper threads pay off only when there is more than one chunk: for a
  // small file, starting and joining them costs more than the hashing.
  const size_t threads =
      count <= 1 ? 0
                 : std::min(count, std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 4) -
                                       1);  // 1 to 3 helpers
  int32_t result = kQVSuccess;
  {
    ChunkHasher hasher(count, threads);
    for (size_t i = 0; i < count; ++i) {
      const int64_t offset = static_cast<int64_t>(i) * kChunkSize;
      const int64_t length = std::min(kChunkSize, size - offset);
      auto buffer = hasher.takeBuffer();
      if (!readFully(fdIn, buffer->data(), length, offset)) {
        result = kQVTaskCancelled;
        break;
      }
      whole.update(buffer->data(), static_cast<size_t>(length));
      hasher.submit(i, std::move(buffer), static_cast<size_t>(length));
      // The file must not change under the scan: a changed size or time
      // means the chunks no longer describe one content.
      if (expect && (lookAtOpenFile ? uploadSourceUnchanged(fdIn, *expect)
                                    : validateFileStatus(*expect)) != kQVSuccess) {
        result = kQVTaskCancelled;
        break;
      }
    }
    hasher.finish();
    if (result != kQVSuccess) return result;
    progress.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      ChunkStatus chunk;
      chunk.status = 1;
      chunk.chunkID = static_cast<int64_t>(i);
      chunk.startPosition = static_cast<int64_t>(i) * kChunkSize;
      chunk.length = std::min(kChunkSize, size - chunk.startPosition);
      chunk.MD5 = hasher.results()[i].md5;
      chunk.weakCheckSum = hasher.results()[i].weak;
      chunk.pioneerChunkID = i == 0 ? -1 : static_cast<int64_t>(i) - 1;
      chunk.succeedingChunkID = i + 1 == count ? -1 : static_cast<int64_t>(i) + 1;
      progress.push_back(std::move(chunk));
    }
  }
  fileMD5 = whole.finish();
  return fileMD5.empty() ? kQVTaskCancelled : kQVSuccess;
}

std::vector<QVChunkDeltaInfo> DeltaTransfer::buildNewChunkDeltaList(
    const std::vector<ChunkStatus>& progress) {
  std::vector<QVChunkDeltaInfo> list;
  list.reserve(progress.size());
  for (const auto& chunk : progress) {
    QVChunkDeltaInfo info;
    info.chunkID = chunk.chunkID;
    info.length = chunk.length;
    info.MD5 = chunk.MD5;
    info.weakCheckSum = static_cast<int64_t>(chunk.weakCheckSum);
    info.pioneerChunkID = chunk.pioneerChunkID;
    info.succeedingChunkID = chunk.succeedingChunkID;
    // The identifiers are positions in the file until the service names
    // the chunks.
    info.isTmp = true;
    info.isPTmp = true;
    info.isSTmp = true;
    info.needUpload = true;
    info.operation = 1;
    list.push_back(std::move(info));
  }
  return list;
}

int32_t DeltaTransfer::completeProgress(std::vector<ChunkStatus>& progress,
                                        const std::vector<QVChunkDeltaInfo>& reply) {
  // One answer per chunk sent, in order; anything else cannot be matched to
  // the chunks, and a chunk 0 could not be stored or resumed.
  if (reply.size() != progress.size()) {
    VXLogError("chunk list answer has %zu entries for %zu chunks", reply.size(), progress.size());
    return kQVServerUnavailable;
  }
  for (const auto& entry : reply) {
    if (entry.chunkID == kQVInvalidID) {
      VXLogError("chunk list answer names chunk 0");
      return kQVServerUnavailable;
    }
  }
  for (size_t k = 0; k < reply.size(); ++k) {
    progress[k].chunkID = reply[k].chunkID;
    progress[k].pioneerChunkID = reply[k].pioneerChunkID;
    progress[k].succeedingChunkID = reply[k].succeedingChunkID;
    if (!reply[k].needUpload) progress[k].status = 0;
  }
  return kQVSuccess;
}

void DeltaTransfer::uploadNewFile(int64_t targetUserID, QVFileInfo& fileInfo,
                                  TransferAssistant& assistant, Completion callback) {
  // The file the task handed over is the one planned and read; only
  // without one is the path looked at.
  const int source = assistant.handedUploadFile();
  int32_t r = uploadSourceUnchanged(source, fileInfo);
  if (r != kQVSuccess) return post(assistant, std::move(callback), r);
  auto& progress = assistant.progress();
  progress.clear();
  if (fileInfo.fileSize == 0) {
    fileInfo.fileMD5 = std::string(kZeroSizeMD5);
  } else {
    std::string md5;
    r = source >= 0 ? scanOpenFile(source, &fileInfo, progress, md5)
                    : scanFile(fileInfo.fileAbsPath, &fileInfo, progress, md5);
    if (r != kQVSuccess) return post(assistant, std::move(callback), r);
    fileInfo.fileMD5 = md5;
    r = uploadSourceUnchanged(source, fileInfo);
    if (r != kQVSuccess) return post(assistant, std::move(callback), r);
  }
  const uint64_t generation = assistant.generation();
  const bool hasChunks = !progress.empty();
  assistant.client().preAddFile(
      targetUserID, fileInfo, buildNewChunkDeltaList(progress),
      [&assistant, &fileInfo, generation, hasChunks, callback = std::move(callback)](
          QVResult code, int64_t fileID, int64_t version,
          std::optional<std::vector<QVChunkDeltaInfo>> chunks) mutable {
        onQueue(assistant, [&assistant, &fileInfo, generation, hasChunks, code, fileID, version,
                            chunks = std::move(chunks), callback = std::move(callback)]() mutable {
          if (generation != assistant.generation()) return callback(kQVTaskCancelled);
          if (code != kQVSuccess) return callback(code);
          if (fileID <= 0) {
            VXLogError("pre-add answer names no file identifier");
            return callback(kQVServerUnavailable);
          }
          if (hasChunks) {
            const int32_t merged = completeProgress(
                assistant.progress(), chunks.value_or(std::vector<QVChunkDeltaInfo>{}));
            if (merged != kQVSuccess) return callback(merged);
          }
          fileInfo.fileID = fileID;
          fileInfo.fileVersion = version;
          callback(kQVSuccess);
        });
      });
}

void DeltaTransfer::uploadModifiedFile(int64_t targetUserID, const QVFileInfo& oldFileInfo,
                                       QVFileInfo& fileInfo, TransferAssistant& assistant,
                                       Completion callback) {
  const int source = assistant.handedUploadFile();
  int32_t r = uploadSourceUnchanged(source, fileInfo);
  if (r != kQVSuccess) return post(assistant, std::move(callback), r);
  auto& progress = assistant.progress();
  progress.clear();
  std::string md5(kZeroSizeMD5);
  if (fileInfo.fileSize != 0) {
    // One read gives the chunks and the whole-file digest.
    r = source >= 0 ? scanOpenFile(source, &fileInfo, progress, md5)
                    : scanFile(fileInfo.fileAbsPath, &fileInfo, progress, md5);
    if (r != kQVSuccess) return post(assistant, std::move(callback), r);
  }
  fileInfo.fileMD5 = md5;
  if (fileInfo.fileMD5 == oldFileInfo.fileMD5 && fileInfo.fileSize == oldFileInfo.fileSize) {
    return post(assistant, std::move(callback), kQVFileUnchanged);
  }
  const uint64_t generation = assistant.generation();
  auto sent = std::make_shared<QVFileInfo>(fileInfo);
  auto answer = std::make_shared<std::vector<QVChunkDeltaInfo>>();
  assistant.client().incSendChunkDeltaList(
      targetUserID, sent, buildNewChunkDeltaList(progress), answer,
      [&assistant, &fileInfo, generation, sent, answer,
       callback = std::move(callback)](QVResult code) mutable {
        onQueue(assistant, [&assistant, &fileInfo, generation, sent, answer, code,
                            callback = std::move(callback)]() mutable {
          if (generation != assistant.generation()) return callback(kQVTaskCancelled);
          if (code != kQVSuccess) return callback(code);
          const int32_t merged = completeProgress(assistant.progress(), *answer);
          if (merged != kQVSuccess) return callback(merged);
          fileInfo.fileVersion = sent->fileVersion;
          callback(kQVSuccess);
        });
      });
}

void DeltaTransfer::downloadFile(int64_t targetUserID, const QVFileInfo& fileInfo,
                                 const std::string& /*cacheAbsPath*/, TransferAssistant& assistant,
                                 Completion callback) {
  auto& progress = assistant.progress();
  progress.clear();
  if (fileInfo.fileSize == 0) return post(assistant, std::move(callback), kQVSuccess);
  const uint64_t generation = assistant.generation();
  const int64_t fileSize = fileInfo.fileSize;
  auto list = std::make_shared<std::vector<ChunkStatus>>();
  assistant.client().getFileChunksInfo(
      targetUserID, fileInfo.fileID, fileInfo.fileVersion, list,
      [&assistant, generation, fileSize, list,
       callback = std::move(callback)](QVResult code) mutable {
        onQueue(assistant, [&assistant, generation, fileSize, list, code,
                            callback = std::move(callback)]() mutable {
          if (generation != assistant.generation()) return callback(kQVTaskCancelled);
          if (code != kQVSuccess) return callback(code);
          // The chunks must lay out the whole file: a list that leaves a gap
          // or overruns would build a file of another size.
          int64_t total = 0;
          for (const auto& chunk : *list) {
            if (chunk.chunkID == kQVInvalidID || chunk.length <= 0) {
              total = -1;
              break;
            }
            total += chunk.length;
          }
          if (total != fileSize) {
            VXLogError("chunk list covers %lld bytes of a %lld-byte file",
                       static_cast<long long>(total), static_cast<long long>(fileSize));
            return callback(kQVServerUnavailable);
          }
          auto& progress = assistant.progress();
          progress.clear();
          for (const auto& chunk : *list) {
            ChunkStatus copy = chunk;
            copy.status = 1;
            progress.push_back(std::move(copy));
          }
          callback(kQVSuccess);
        });
      },
      // Straight to the task queue: the answer needs nothing of the
      // client's completion queue.
      assistant.completionPoster());
}

void DeltaTransfer::downloadModifyFile(int64_t targetUserID, const QVFileInfo& /*oldFileInfo*/,
                                       const QVFileInfo& newFileInfo,
                                       const std::string& cacheAbsPath,
                                       TransferAssistant& assistant, Completion callback) {
  downloadFile(targetUserID, newFileInfo, cacheAbsPath, assistant, std::move(callback));
}

void DeltaTransfer::continueUploadFile(QVFileInfo& fileInfo, TransferAssistant& assistant,
                                       Completion callback) {
  // The file handed over is checked and its own times taken; only without
  // one is the path looked at.
  const int source = assistant.handedUploadFile();
  const FileStat st = source >= 0 ? statOpenFile(source) : statFile(fileInfo.fileAbsPath);
  if (!st.exists || st.isDir || st.size != fileInfo.fileSize) {
    return post(assistant, std::move(callback), kQVTaskCancelled);
  }
  Fd own(source >= 0 ? -1 : openRegularFile(fileInfo.fileAbsPath, O_RDONLY));
  const int fd = source >= 0 ? source : own.get();
  IncrementalMD5 whole;
  if (fd < 0 || !whole.ok()) return post(assistant, std::move(callback), kQVTaskCancelled);
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::string buffer;
  int64_t offset = 0;
  for (const auto& chunk : assistant.progress()) {
    // Every record, done or not, must still hold its bytes at its place.
    if (chunk.startPosition != offset || chunk.length <= 0 || chunk.length > kChunkSize) {
      return post(assistant, std::move(callback), kQVTaskCancelled);
    }
    buffer.resize(static_cast<size_t>(chunk.length));
    if (!readFully(fd, buffer.data(), chunk.length, offset) || MD5String(buffer) != chunk.MD5) {
      return post(assistant, std::move(callback), kQVTaskCancelled);
    }
    whole.update(buffer.data(), buffer.size());
    offset += chunk.length;
  }
  if (offset != st.size) return post(assistant, std::move(callback), kQVTaskCancelled);
  // Without an expected digest (the resume of a changed file knows only the
  // synchronised version's) the chunk checks above are the proof; the
  // digest read back is the one the commit stores.
  std::string md5 = whole.finish();
  if (!fileInfo.fileMD5.empty() && md5 != fileInfo.fileMD5) {
    return post(assistant, std::move(callback), kQVTaskCancelled);
  }
  fileInfo.fileMD5 = std::move(md5);
  fileInfo.fileCreateTime = st.createTime;
  fileInfo.fileModifyTime = st.modifyTime;
  post(assistant, std::move(callback), kQVSuccess);
}

void DeltaTransfer::continueDownloadFile(const QVFileInfo& /*fileInfo*/,
                                         const std::string& cacheAbsPath,
                                         TransferAssistant& assistant, Completion callback) {
  // The cache file the download will write, when handed over already: its
  // chunks are read there, not by looking the path up again.
  const int handed = assistant.handedDownloadFile();
  if (handed < 0) {
    const FileStat st = statFile(cacheAbsPath);
    if (!st.exists || st.isDir) return post(assistant, std::move(callback), kQVTaskCancelled);
  }
  Fd own(handed >= 0 ? -1 : openRegularFile(cacheAbsPath, O_RDONLY));
  if (handed < 0 && own.get() < 0) return post(assistant, std::move(callback), kQVTaskCancelled);
  const int fd = handed >= 0 ? handed : own.get();
  std::string buffer;
  for (const auto& chunk : assistant.progress()) {
    if (chunk.status != 0) continue;
    if (chunk.length < 0 || chunk.length > kChunkSize) {
      return post(assistant, std::move(callback), kQVTaskCancelled);
    }
    buffer.resize(static_cast<size_t>(chunk.length));
    // A chunk marked done must be in the cache file as fetched; a shorter
    // file or other bytes mean the download starts over.
    if (!readFully(fd, buffer.data(), chunk.length, chunk.startPosition) ||
        MD5String(buffer) != chunk.MD5) {
      return post(assistant, std::move(callback), kQVTaskCancelled);
    }
  }
  post(assistant, std::move(callback), kQVSuccess);
}

}  // namespace vx
