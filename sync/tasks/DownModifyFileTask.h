// Replaces the local copy of a synchronised file by the service's new
// version (type 20). The new content is fetched into the download cache
// file (or a cut-off download continued there), its whole MD5 checked, and
// placed with the protected move: the local file is replaced only while it
// is still the synchronised version; a local edit is kept as a conflict
// copy and the new version takes the plain name; nothing is overwritten.
// A local file standing where one of the folders above the file belongs is
// set aside under its own conflict name before anything is fetched (and
// again before placing, should one appear meanwhile), as for a new file.
//
// Parks with -3 or -17 like DownAddFileTask; threading as there.
#pragma once

#include <string>

#include "sync/tasks/BaseTask.h"

namespace vx {

class DownModifyFileTask : public BaseTask {
 public:
  DownModifyFileTask(SyncContext& ctx, int64_t userID, QVFileInfo oldFileInfo,
                     QVFileInfo newFileInfo);

  std::optional<SQLDict> preprocessTask() override;
  void onStart() override;
  void processTask(TaskCompletion done) override;
  void processTodoTask(TaskCompletion done) override;
  void onSucceed() override;
  void onCancel() override;
  // A download under way (row in state 3) keeps its row and chunk rows.
  std::optional<int64_t> onPutAside() override;
  void onCancelTodo() override;
  std::string getTodoTaskDescription() const override;
  std::optional<std::string> getAddPartPath() const override { return newFileInfo_.fileAbsPath; }

  const QVFileInfo& oldFileInfo() const { return oldFileInfo_; }
  const QVFileInfo& newFileInfo() const { return newFileInfo_; }

  // 0, -3, -21 or -78 as DownAddFileTask::protectedMove (-3 also when a
  // file where a folder above the target belongs could not be set aside).
  // `knownMD5`, when not empty, is the cache file's MD5 taken while it was
  // written (see verifyCacheContent).
  int32_t protectedMove(const std::string& knownMD5 = {});

 private:
  void report(int32_t code);
  void startDownload();
  void startDownloading(int32_t transferType);
  // `knownMD5`: the cache file's MD5 from the transfer, or "".
  void copyOutAfterDownloadFinished(const std::string& knownMD5);
  void markPlaced();

  QVFileInfo oldFileInfo_;
  QVFileInfo newFileInfo_;
  std::string fileFullName_;
  std::string cacheFileAbsPath_;
  TaskCompletion callback_;
  int32_t checksumFailures_ = 0;
};

}  // namespace vx
