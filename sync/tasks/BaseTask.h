// The common interface of every sync task: one change to carry out on one
// side (a local change repeated on the service, a service change applied to
// the root folder, or a team space joined, renamed or left).
//
// Life cycle, driven by the task processor and the task queue:
//   preprocessTask()            once, when the task is queued (sync manager queue)
//   onStart() + processTask()   on the task processor queue
//   onSucceed/onFailed/onCancel on the sync manager queue, after the result
//   onStartTodo() + processTodoTask() for a parked task's retry
//   breakDown()                 after -19, for the kinds that support it
//
// Contract of a run: processTask()/processTodoTask() call their completion
// exactly once with one result code, from any thread, possibly before they
// return. 0 success; -4, -21, -76, -80, -83 cancel; -3, -17, -77 park;
// -19 break down; -30 stopped; 9000, 10000 and 10001 (the service is in
// trouble: a 5xx or a reply that cannot be read) put the task aside
// (onPutAside(): a transfer keeps what it moved) and its item waits before a
// later pass makes it again or continues its transfer; anything
// else is a failure: the processor hands it to the state machine and parks
// the task with a back-off (or cancels it when the kind has no parked
// retry). A completion destroyed without being called counts as a cancel. A
// task never throws.
//
// Ownership: tasks are shared (std::shared_ptr) between the creator's list,
// the queue's lists, the processor's current slot and the completion that
// keeps the running task alive.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/base/DiskIdentity.h"
#include "foundation/dispatch/OnceCallback.h"
#include "foundation/records/QVDirInfo.h"
#include "foundation/records/QVFileInfo.h"
#include "foundation/store/SqlValue.h"
#include "sync/tasks/SyncContext.h"

namespace vx {

class BaseTask;
using TaskPtr = std::shared_ptr<BaseTask>;
using TaskList = std::vector<TaskPtr>;
using TaskCompletion = OnceCallback<void(int32_t)>;

// The kinds of task; 1 and 11 are unused, 10 is shared by both team-space
// upload kinds.
enum TaskType : int32_t {
  kUpAddDirTask = 0,
  kUpDelDirTask = 2,
  kUpMoveDirTask = 3,
  kUpRenameDirTask = 4,
  kUpDelFileTask = 5,
  kUpMoveFileTask = 6,
  kUpRenameFileTask = 7,
  kUpAddFileTask = 8,
  kUpModifyFileTask = 9,
  kUpGroupTask = 10,  // UpRemoveGroupTask and UpRenameGroupTask
  kDownDelFileTask = 12,
  kDownAddDirTask = 13,
  kDownMoveFileTask = 14,
  kDownRenameFileTask = 15,
  kDownDelDirTask = 16,
  kDownMoveDirTask = 17,
  kDownRenameDirTask = 18,
  kDownAddFileTask = 19,
  kDownModifyFileTask = 20,
  kDownAddGroupTask = 21,
  kDownRenameGroupTask = 22,
  kDownRemoveGroupTask = 23,
};

class BaseTask {
 public:
  BaseTask(SyncContext& ctx, int32_t taskType, int64_t targetUserID);
  virtual ~BaseTask();
  BaseTask(const BaseTask&) = delete;
  BaseTask& operator=(const BaseTask&) = delete;

  int32_t taskType() const { return taskType_; }
  // The space the task works in: the account's own identifier or a team
  // space's group identifier.
  int64_t targetUserID() const { return targetUserID_; }
  // The code that parked the task (-3, -17 or -77); 0 until then.
  int32_t todoReason() const { return todoReason_; }
  void setTodoReason(int32_t reason) { todoReason_ = reason; }

  // Kept by the task processor (sync manager queue) for a parked task that
  // backs off (one parked after a code it has no row for, or a kind whose
  // parkedRetryBacksOff() is true): how many failures it had and the
  // monotonic time before which a todo pass does not retry it.
  int32_t backOffFailures() const { return backOffFailures_; }
  void setBackOffFailures(int32_t n) { backOffFailures_ = n; }
  std::chrono::steady_clock::time_point retryNotBefore() const { return retryNotBefore_; }
  void setRetryNotBefore(std::chrono::steady_clock::time_point t) { retryNotBefore_ = t; }
  // The key of the item the task works on, as the processor took it before
  // the run (sync manager queue): what a failure or success is counted on.
  const std::string& backOffKey() const { return backOffKey_; }
  void setBackOffKey(std::string key) { backOffKey_ = std::move(key); }

  // The task's store change, committed with the rest of its batch before
  // the batch's first task runs. Default: none.
  virtual std::optional<SQLDict> preprocessTask();

  // Does the work; calls `done` exactly once.
  virtual void processTask(TaskCompletion done) = 0;
  // Retries a parked task; calls `done` exactly once. A kind without a
  // parked retry answers -4 (cancel), so an unexpected park drops the task
  // instead of stopping the program.
  virtual void processTodoTask(TaskCompletion done);
  // True for the kinds that implement processTodoTask(); by default decided
  // from the kind table (types 8, 9, 12, 13, 16, 19, 20). The processor
  // parks a task that failed with a code it has no row for only when this is
  // true, and cancels it otherwise. todoReason() of such a task holds that
  // code, so a parked retry must treat any reason it does not know as a
  // plain retry.
  virtual bool hasParkedRetry() const;
  // True for a kind whose parked retry that parks again waits twice as long
  // each time (from the pass interval up to the processor's cap) instead of
  // being tried in every pass. Default: false.
  virtual bool parkedRetryBacksOff() const { return false; }

  // Default: the "syncing folder differences" progress tooltip.
  virtual void onStart();
  // Default: an information line.
  virtual void onStartTodo();
  virtual void onSucceed() {}
  // Default: an information line.
  virtual void onFailed();
  // Default: an information line.
  virtual void onFailedTodo();
  virtual void onCancel() {}
  virtual void onCancelTodo() {}
  // The task leaves the normal list without its item being refused: the
  // service was in trouble (a 5xx, a reply it could not read), or the item
  // still waits after such trouble. Undoes what the task wrote to the store
  // like onCancel(), except that a transfer under way keeps its row in its
  // transfer state, its chunk rows and the version it announced, so the
  // next try goes on with the chunks not yet moved (as after a crash: see
  // SyncManager::resumeKeptTransfers()). Returns the file identifier of the
  // row it kept, or nothing. Default: onCancel(), nothing kept.
  virtual std::optional<int64_t> onPutAside() {
    onCancel();
    return std::nullopt;
  }

  // After -19: fills the tasks to run next and those to run after all queued
  // work. Default: none. The return value is not used by the processor.
  virtual int32_t breakDown(TaskList& tasksFirst, TaskList& tasksForAppending);

  // The local path this task creates / removes, for ordering and merging;
  // nullopt when it has none.
  virtual std::optional<std::string> getAddPartPath() const { return std::nullopt; }
  virtual std::optional<std::string> getRemovePartPath() const { return std::nullopt; }
  // The folder or file record of the kinds the operation forest pairs
  // (folder and file additions and deletions); nullptr for the rest.
  virtual const QVDirInfo* getDirInfo() const { return nullptr; }
  virtual const QVFileInfo* getFileInfo() const { return nullptr; }
  // After a success: the identity on disk of the file the task put at
  // getAddPartPath() (a download renamed into place keeps its cache
  // file's), where it knows it; nothing for the rest.
  virtual std::optional<DiskIdentity> placedIdentity() const { return std::nullopt; }

  // The warning text for a parked task, naming the item; "" by default.
  virtual std::string getTodoTaskDescription() const { return {}; }

  // For a transfer of a small file (one chunk at most) that may run beside
  // other such transfers: the keys no other transfer in flight may share
  // (its target path, and whatever else two of them could both claim).
  // Nothing for every other task: those run alone.
  virtual std::optional<std::vector<std::string>> sideBySideKeys() const { return std::nullopt; }

  // The chunk mover this run uses: the one the task processor handed to
  // the run (setTransfer), else the context's. Set on the sync manager
  // queue before the run is posted; read by the run on the task processor
  // queue.
  TransferAssistant& transfer() const { return *(transfer_ ? transfer_ : ctx_.transfer); }
  void setTransfer(TransferAssistant* transfer) { transfer_ = transfer; }

 protected:
  SyncContext& ctx_;

 private:
  const int32_t taskType_;
  const int64_t targetUserID_;
  int32_t todoReason_ = 0;
  int32_t backOffFailures_ = 0;
  std::chrono::steady_clock::time_point retryNotBefore_{};
  std::string backOffKey_;
  TransferAssistant* transfer_ = nullptr;
};

// True for the task types whose kinds implement a parked retry.
bool taskTypeHasParkedRetry(int32_t taskType);

}  // namespace vx
