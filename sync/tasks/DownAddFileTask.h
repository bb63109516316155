// Brings into the root folder a file the service holds and the store does not
// (type 19). In this order it adopts an identical local file at the target,
// takes a kept file of the same size and MD5 back from the dated cache, or
// fetches the chunks into the download cache file (continuing a cut-off
// download through that file), and then places the result with the protected
// move: whatever stands at the target and differs is kept under a conflict
// name and the download takes the plain name; nothing is ever replaced. Where
// a link stands on the way to the target (a linked folder), nothing is
// written through it: an identical file behind it is taken as synced (read,
// never written), anything else waits parked for the link without being
// fetched, its warning naming the link (see settleThroughLink()). A local file standing where the
// service holds one of the folders above the target is set aside under its
// own conflict name before anything is fetched (and again before placing,
// should one appear meanwhile), so the folder can be made here. The whole
// file's MD5 is checked against the service's before it is placed; a mismatch
// fetches the file again, and after a few failed tries the task is parked,
// and stays parked while the service still offers that same version and MD5
// (fetching it again would give the same bytes). A placed file gets the
// service's permission bits masked to 0777 and the umask.
//
// Store writes: a new download's state 2 and chunk rows are deferred to the
// first chunk's row, written before anything is placed; the closing state 0
// is deferred to the next task's first write. A crash after the file was
// placed finds the row mid-download and the resumed task adopts the file.
//
// Parks with -3 (cannot be placed) or -17 (disk full); the retry checks the
// free space of the file system that holds the cache folder. A cache file
// the read-only disk refuses ends the task with -25 (the engine lets the
// file wait as a failing item).
//
// Threading: processTask/processTodoTask start on the task processor queue;
// steps after a service reply run where the client delivers it, except that
// placing a kept cache file (which reads the whole file) hops back to the
// task processor queue; steps after the transfer run on that queue too. One step of a task runs at
// a time. The completion is called exactly once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "sync/tasks/BaseTask.h"
#include "sync/tasks/DownloadSupport.h"

namespace vx {

class DownAddFileTask : public BaseTask {
 public:
  DownAddFileTask(SyncContext& ctx, int64_t userID, QVFileInfo fileInfo);

  std::optional<SQLDict> preprocessTask() override;
  void onStart() override;
  void processTask(TaskCompletion done) override;
  void processTodoTask(TaskCompletion done) override;
  void onSucceed() override;
  void onCancel() override;
  void onCancelTodo() override;
  // A download under way (row in state 2) keeps its row and chunk rows.
  std::optional<int64_t> onPutAside() override;
  std::string getTodoTaskDescription() const override;
  // A download that waits for a link is looked at again less and less
  // often: nothing but a change there lets it go on.
  bool parkedRetryBacksOff() const override { return linkWait_.has_value(); }
  std::optional<std::string> getAddPartPath() const override { return fileInfo_.fileAbsPath; }
  std::optional<DiskIdentity> placedIdentity() const override { return placed_; }
  // A file of one chunk at most runs beside other small transfers; its keys
  // are its path (case folded) and its content, since two downloads of the
  // same content could both claim the one kept copy in the cache.
  std::optional<std::vector<std::string>> sideBySideKeys() const override;

  const QVFileInfo& fileInfo() const { return fileInfo_; }

  // Places the cache file at the target without losing a local change:
  // 0, -3 (a rename or the final move failed, a folder waiting for its
  // parked deletion is in the way, or a file where a folder above the
  // target belongs could not be set aside), -21 (no cache file), -78 (the
  // cache file's MD5 is not the service's; nothing was moved).
  // `knownMD5`, when not empty, is the cache file's MD5 taken while it was
  // written (see verifyCacheContent).
  int32_t protectedMove(const std::string& knownMD5 = {});
  // Whether the service still holds this file at this path: 0 yes, -4 no,
  // or the request's failure code.

 private:
  void report(int32_t code);
  void startDownload();
  void syncMetaInfo(bool cacheHit);
  void moveFromCache();
  void startDownloading(int32_t transferType);
  // `knownMD5`: the cache file's MD5 from the transfer, or "".
  void copyOutAfterDownloadFinished(const std::string& knownMD5);
  void markPlaced();
  // False when no link stands on the way to the target or at its name.
  // Else nothing is written through it, and the task is settled (true): the
  // file behind it is taken as synced when it is the service's (read only
  // when it changed since the last look, and only a regular file of the
  // service's size); anything else makes the task wait for the link (-3,
  // parked, its warning naming the link) with nothing fetched.
  bool settleThroughLink();

  QVFileInfo fileInfo_;
  std::string fileFullName_;
  std::string cacheFileName_;
  std::string cacheFileAbsPath_;
  TaskCompletion callback_;
  int32_t checksumFailures_ = 0;
  // Creation and modification times of the file protectedMove() just
  // renamed into place, or found already in place behind a link, when it
  // knows them (markPlaced() and syncMetaInfo() take them).
  std::optional<std::pair<int64_t, int64_t>> placedTimes_;
  // The identity of the file protectedMove() renamed into place.
  std::optional<DiskIdentity> placed_;
  // Set while the task waits for a link (see settleDownloadThroughLink).
  std::optional<LinkWait> linkWait_;
};

}  // namespace vx
