// Prepares every file transfer before content moves: cuts a file into
// chunks of kChunkSize bytes with an MD5 and a weak checksum each, agrees
// with the service which chunks must move, and checks a broken transfer's
// file against its stored chunk rows before it is resumed.
//
// Every operation writes its chunk list into the given assistant's
// progress() (records in file order, status 1 to move, 0 done); the file
// task then stores the rows (DBAccessor::initFileStateAndChunkInfo) and
// calls TransferAssistant::initTaskAndStart. DeltaTransfer sends no chunk.
//
// An upload whose task handed the assistant the file it checked
// (TransferAssistant::useUploadFile()) is planned, checked, resumed and
// read from that one open file; the path is looked at only without one.
//
// Calling order of the file tasks:
//   new upload:      uploadNewFile, then rows + start type 1
//   modified upload: uploadModifiedFile (-31: unchanged), rows + type 1
//   resumed upload:  getFileProgress into progress(), continueUploadFile,
//                    then type 3
//   download:        downloadFile, rows + type 2
//   resumed download: getFileProgress, continueDownloadFile, then type 4
//
// Threading: call every operation on the assistant's queue (the task
// processor's). Local work (reading, hashing) runs inside the call; the
// service's answers arrive on the client's completion queue and are posted
// back to the assistant's queue, where progress() and the record are
// written. The completion is called exactly once, always posted to the
// assistant's queue (never inside the call). Records passed by non-const
// reference are written there, before the completion runs, so they must
// stay alive until it has run (the task that owns them does).
//
// Result codes: 0; -3 the file cannot be opened for reading or was created
// before 1970; -4 the file is missing, changed while read, or a resume check
// failed; -31 (uploadModifiedFile) the content equals the service's version;
// -76 the service's version differs from the one asked; -83 the service has
// no chunk list for the file; -90 no answer; 9000 an unreadable answer (also
// a chunk list whose length differs from the one sent, or that names a chunk
// 0); other codes of the service as they come. A failure leaves progress()
// as far as it was built. When the assistant was cleared or restarted while
// a request was out, the late answer changes nothing and reports -4.
//
// Stateless apart from the process-wide instance: any number may exist.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/dispatch/OnceCallback.h"
#include "foundation/records/ChunkStatus.h"
#include "foundation/records/QVChunkDeltaInfo.h"
#include "foundation/records/QVFileInfo.h"

namespace vx {

class TransferAssistant;

// Bytes per chunk; the last chunk of a file is shorter, an empty file has
// none.
inline constexpr int64_t kChunkSize = 2097143;

class DeltaTransfer {
 public:
  using Completion = OnceCallback<void(int32_t)>;

  DeltaTransfer() = default;
  static DeltaTransfer& sharedTransfer();

  // A new local file: validates it, reads it once for the chunk records and
  // the whole-file MD5 (fileMD5 is set), announces it (pre-add). On 0
  // fileInfo's fileID and fileVersion are the service's, progress() holds
  // the records with the service's chunk identifiers, and chunks the
  // service already holds are done. An empty file is announced without
  // being read, with kZeroSizeMD5 and no chunks.
  void uploadNewFile(int64_t targetUserID, QVFileInfo& fileInfo, TransferAssistant& assistant,
                     Completion callback);

  // A changed local file (fileInfo: the local file, with the service's
  // fileID and the synchronised fileVersion; oldFileInfo: the synchronised
  // version). Any list already in progress() is dropped; the new content is
  // described in full. -31 without a request when MD5 and size equal the
  // old version's. On 0 fileInfo's fileMD5 is set and fileVersion is the
  // version to upload; progress() as for uploadNewFile.
  void uploadModifiedFile(int64_t targetUserID, const QVFileInfo& oldFileInfo, QVFileInfo& fileInfo,
                          TransferAssistant& assistant, Completion callback);

  // A service file (fileID, fileVersion, fileSize): on 0 progress() holds
  // the service's chunk list, every chunk to do. An empty file gives an
  // empty list without a request. `cacheAbsPath` is not used here (the
  // assistant writes the cache file); it is kept for the callers' symmetry.
  void downloadFile(int64_t targetUserID, const QVFileInfo& fileInfo,
                    const std::string& cacheAbsPath, TransferAssistant& assistant,
                    Completion callback);
  // The same for the new record of a changed service file.
  void downloadModifyFile(int64_t targetUserID, const QVFileInfo& oldFileInfo,
                          const QVFileInfo& newFileInfo, const std::string& cacheAbsPath,
                          TransferAssistant& assistant, Completion callback);

  // Resume check of an upload, with progress() loaded from the rows: the
  // file has fileSize bytes, every record (done or not) has its MD5 at its
  // place, the records cover the file end to end, and the whole file has
  // fileMD5 (any digest when fileMD5 is empty). On 0 fileMD5 is the file's
  // digest and fileCreateTime and fileModifyTime are the file's.
  void continueUploadFile(QVFileInfo& fileInfo, TransferAssistant& assistant, Completion callback);

  // Resume check of a download: the cache file exists and every record
  // marked done has its MD5 at its place in it (a short file fails). The
  // file handed to the assistant (useDownloadFile()) is read when there is
  // one, else `cacheAbsPath`.
  void continueDownloadFile(const QVFileInfo& fileInfo, const std::string& cacheAbsPath,
                            TransferAssistant& assistant, Completion callback);

  // ---- Building blocks, pure and callable from any thread ----

  // Reads `path` once and fills `progress` with one record per chunk
  // (chunkID = position, neighbours linked, status 1) and `fileMD5` with the
  // whole-file digest. The chunk digests run on helper threads beside the
  // whole-file digest. When `expect` is given, the file must keep its size
  // and modification time while read (-4 otherwise, checked after each
  // chunk). -4 when the file cannot be opened or ends early.
  [[nodiscard]] static int32_t scanFile(const std::string& path, const QVFileInfo* expect,
                                        std::vector<ChunkStatus>& progress, std::string& fileMD5);
  // The same for the file open as `fd` (borrowed; read by position, from
  // its start): `expect` is compared with that file itself, never with a
  // name.
  [[nodiscard]] static int32_t scanOpenFile(int fd, const QVFileInfo* expect,
                                            std::vector<ChunkStatus>& progress,
                                            std::string& fileMD5);
  // The record of one chunk at position `index` after `previous` (null for
  // the first).
  static ChunkStatus buildNewChunk(std::string_view bytes, int64_t index,
                                   const ChunkStatus* previous);
  // The list sent to the service: one entry per record, identifiers marked
  // temporary, needUpload true, operation 1.
  static std::vector<QVChunkDeltaInfo> buildNewChunkDeltaList(
      const std::vector<ChunkStatus>& progress);
  // Takes the service's identifiers and needUpload answers into `progress`.
  // 9000 (nothing changed) when the reply has another length or names a
  // chunk 0.
  [[nodiscard]] static int32_t completeProgress(std::vector<ChunkStatus>& progress,
                                                const std::vector<QVChunkDeltaInfo>& reply);

 private:
  // scanFile()/scanOpenFile() on an open file; `lookAtOpenFile`: the checks
  // while reading look at that file, else at `expect`'s path.
  static int32_t scanFileFrom(int fd, const QVFileInfo* expect, bool lookAtOpenFile,
                              std::vector<ChunkStatus>& progress, std::string& fileMD5);
};

}  // namespace vx
