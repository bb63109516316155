// Puts the new content of a changed local file on the service (type 9).
// The store row keeps its identifier: state -4 while queued, 4 while the
// new version's chunks are sent, then the new version in state 0. A save
// that left size and MD5 as they were (-31 from the delta transfer) only
// takes the file's new times, without any upload.
//
// Sound forms kept here:
//   - a cancel asks the service to drop only a version it announced for
//     this upload (one that differs from the synchronised version), never
//     the committed one;
//   - the parked retry sends chunks still to do before it commits;
//   - a broken upload whose new version had gone whole while the file has
//     changed since asks the service whether that version was committed
//     (the program died, or lost the answer, after the commit left); if so
//     the row takes it, synchronised, with the synchronised version's
//     times, and the change goes up as the next version;
//   - a store update that did not take after the commit is reported
//     (kQVDBUpdateFailed), so the task runs again instead of leaving the
//     row in state 4 where every scan ignores it.
//
// Threading as UpAddFileTask.
#pragma once

#include <vector>

#include "foundation/records/ChunkStatus.h"
#include "sync/tasks/BaseTask.h"

namespace vx {

class UpModifyFileTask : public BaseTask {
 public:
  // Copies fileID, fileVersion and filePID of the old record into the new.
  UpModifyFileTask(SyncContext& ctx, int64_t userID, QVFileInfo oldFileInfo,
                   QVFileInfo newFileInfo);

  std::optional<SQLDict> preprocessTask() override;
  void onStart() override;
  void processTask(TaskCompletion done) override;
  void processTodoTask(TaskCompletion done) override;
  void onSucceed() override;
  void onCancel() override;
  void onCancelTodo() override { onCancel(); }
  // An upload under way (row in state 4) keeps its row, its chunk rows and
  // the announced version.
  std::optional<int64_t> onPutAside() override;
  std::string getTodoTaskDescription() const override;
  std::optional<std::string> getAddPartPath() const override { return theNewFileInfo_.fileAbsPath; }

  const QVFileInfo& oldFileInfo() const { return oldFileInfo_; }
  const QVFileInfo& theNewFileInfo() const { return theNewFileInfo_; }
  const std::string& fileFullName() const { return fileFullName_; }

 private:
  void startUploading(int32_t transferType);
  void commit(int32_t transferResult);
  void updateDB(int32_t commitResult);
  void resumeTransfer(std::vector<ChunkStatus> rows);
  // After a failed check with the new version sent whole: true when the
  // service had committed it (blocking look-up) and the row now records it.
  bool adoptCommitted();
  // Calls the completion; later calls do nothing.
  void report(int32_t code) { callback_(code); }
  const std::string& contentPath() const;

  QVFileInfo oldFileInfo_;
  QVFileInfo theNewFileInfo_;
  std::string fileFullName_;
  TaskCompletion callback_;
};

}  // namespace vx
