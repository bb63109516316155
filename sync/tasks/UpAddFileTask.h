// Puts a new local file on the service (type 8): announces it with its
// chunk list, sends the chunks the service lacks, checks the file once
// more and commits it; the store row goes from a temporary identifier in
// state -1, through state 1 with chunk rows, to state 0.
//
// Store writes: the row's service identifier and chunk rows are deferred
// (DBAccessor::inDeferredTransaction) and committed before the first chunk
// leaves (one commit for every small upload answered meanwhile), or, with
// no chunk to send, before the commit request; the closing state 0 is
// deferred to the next task's first write. A crash after a chunk or the
// commit request left therefore finds the row with the service's identifier
// and goes on with that version (resent chunks, or committed again), never
// announcing the file a second time: the service may hand out a new
// identifier for that, and the first version would stay there, never
// committed. Only a crash between the service's answer to the announcement
// and that commit (one store commit later) still leaves a version no row
// names. When the store cannot keep those rows, the announced version is
// dropped on the service and the task reports kQVDBUpdateFailed, to be
// announced afresh by its retry.
//
// A task whose row already has a service identifier (a broken upload found
// at start) resumes: only chunks whose rows are not done are sent. When
// every chunk had gone and the file has changed since, the service is asked
// whether it committed that version already (the program died, or lost the
// answer, after the commit left): if so the row takes that version,
// synchronised, the task succeeds, and the change goes up as the next
// version.
// A parked task (-77 out of quota, -3 unreadable) is retried by
// processTodoTask(): once the quota suffices, chunks still to do are sent
// first, then the file is committed. An announcement the service refused
// (parked by the processor with a back-off) is made again by the retry.
//
// The record keeps the file's permission bits (fileAttribute) for the
// announcement; where a caller handed a copy without them, they are read
// from the file.
//
// Threading: onStart()/processTask()/processTodoTask() on the task
// processor queue; the transfer's steps report on that queue, the
// service's answers on the main queue; one step at a time, so no lock.
// The other hooks run on the sync manager queue. The running task must be
// kept alive by its completion's owner until the completion has run.
#pragma once

#include "sync/tasks/BaseTask.h"

namespace vx {

class UpAddFileTask : public BaseTask {
 public:
  UpAddFileTask(SyncContext& ctx, int64_t userID, QVFileInfo fileInfo);

  std::optional<SQLDict> preprocessTask() override;
  void onStart() override;
  void processTask(TaskCompletion done) override;
  void processTodoTask(TaskCompletion done) override;
  void onSucceed() override;
  void onCancel() override;
  void onCancelTodo() override { onCancel(); }
  // An announced upload (row in state 1 under the service's identifier)
  // keeps its row, its chunk rows and the announced version.
  std::optional<int64_t> onPutAside() override;
  std::string getTodoTaskDescription() const override;
  std::optional<std::string> getAddPartPath() const override { return fileInfo_.fileAbsPath; }
  const QVFileInfo* getFileInfo() const override { return &fileInfo_; }
  // A file of one chunk at most runs beside other small transfers; its key
  // is its path (case folded: the service may not tell the two apart).
  std::optional<std::vector<std::string>> sideBySideKeys() const override;

  const QVFileInfo& fileInfo() const { return fileInfo_; }
  const std::string& fileFullName() const { return fileFullName_; }

 private:
  // After checkBrokenUpload(): the chunks still to do are sent, or the
  // check's failure is reported.
  void sendRestAfterCheck(int32_t checkResult);
  // After a failed check with every chunk sent: true when the service had
  // committed the version (blocking look-up) and the row now records it.
  bool adoptCommitted();
  // Finds the parent's service identifier and announces the file.
  void announce();
  // After the store lost the rows naming the announced version: drops that
  // version on the service (blocking), goes back to the record's temporary
  // identifier and version and reports kQVDBUpdateFailed.
  void dropAnnouncement(int64_t tempID, int64_t tempVersion);
  void startUploading(int32_t transferType);
  void commit(int32_t transferResult);
  // Calls the completion; later calls do nothing.
  void report(int32_t code) { callback_(code); }
  // The file whose bytes are sent: the link's destination for a linked file.
  const std::string& contentPath() const;

  QVFileInfo fileInfo_;
  // The path the row was inserted with (fileAbsPath before a link swap).
  std::string rowPath_;
  std::string fileFullName_;
  TaskCompletion callback_;
};

}  // namespace vx
