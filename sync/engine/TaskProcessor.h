// Runs the sync tasks in queue order and turns each run's one result code
// into the next step: go on, cancel, park as a todo task, replace by smaller
// tasks, stop, or hand the code to the sync state machine. Parked tasks are
// retried in passes, only while nothing else runs and more than 20,000 ms
// after the previous pass began; each pass tries every parked task at most
// once, and gives way between two of its tasks to a pull, a scan or new
// work that waits (setOtherWorkCheck()), going on where it stopped once
// nothing else waits. When the normal tasks run out it marks the sync
// sources as caught up. It owns the task queue and holds the one transfer assistant.
//
// Result handling (normal run; the todo pass mirrors it):
//   0                       onSucceed, removed
//   -4 -21 -76 -80 -83      onCancel, removed; state machine gets -4; six in
//                           a row: both lists cleared, store states reset,
//                           state machine gets -32, processing ends. A
//                           cancel the item's own wait holds (a refusal,
//                           -80, or a cancel that came back for the same
//                           item) is no cancel in a row: the batch goes on
//   -3 -17 -77              parked (todoReason := code)
//   -19                     removed, breakDown() lists run first / last
//   -30                     after stop(): the stop's answer; else a cancel
//   9000 10000 10001 -25    the service is in trouble, or the local disk
//                           takes no writes (read-only; only a normal run
//                           opens a download's cache file): put aside
//                           (BaseTask::onPutAside(): rolled back like a
//                           cancel, but a transfer keeps its rows and
//                           announced version), nothing for the state
//                           machine; the item waits (see Items that keep
//                           failing), and when more than one item of its
//                           kind failed, the kind waits (see The service's
//                           wait); processing goes on
//   -78 -79                 a transfer's chunk refused again after its
//                           own few tries: put aside as for trouble (what
//                           it moved and announced kept), nothing for the
//                           state machine; the item waits 20 s doubling to
//                           10 min, and when more than one item of its kind
//                           was refused, the kind waits (see The service's
//                           wait); processing goes on
//   -26                     an upload whose sends its kind's wait held:
//                           put aside with its rows kept, no failure
//   anything else           state machine gets the code, the error tooltip
//                           its text; the task is parked with a back-off
//                           (20 s doubling to 10 min) when its kind has a
//                           parked retry, else cancelled; processing goes on
//
// Items that keep failing (ItemBackoff, kept across clearAll()): a trouble
// code or a refusal (-80) makes the task's item wait 1 s, doubling with
// each further failure up to 60 s; another cancel (or a code of the last
// row) that comes back for the same item waits the same way from its
// second time on, and such a repeat is not handed to the state machine as
// -4 (the pass that retries it comes when its wait is over). A task whose
// item still waits is set aside unrun when its turn comes (rolled back as
// for a cancel, not counted as one; a transfer is put
// aside the same way, keeping its rows). A success forgets the item. A
// change of the item (a task for it with another look than the one that
// failed: an edit here, a new version on the service; a task that goes on
// with a kept transfer is no change) ends its wait: it is tried at once
// when its kind is not waiting, and with the kind's next try when it is.
// Whether a task waits is decided by TaskWaits alone. The sync
// manager asks takeDueItemRetry() on its idle checks and runs the looks it
// names (not a full pass) when waits are over; items due together share
// one pass. The failure is logged once per try; the error tooltip names
// the trouble and is cleared when the last waiting item went through.
//
// The service's wait (ServiceBackoff, kept across clearAll()): once trouble
// codes (or -25, a read-only local disk, which fails every download into
// it alike), or chunk refusals (-78, -79), hit more than one item of a kind
// of request (uploads, downloads, other commands) since that kind last
// succeeded, the kind waits as a whole, 1 s doubling up to 60 s: its tasks
// are set aside unrun (one log line per wait, not one per task), the other
// kinds run on. A wait of uploads that only refusals started holds only
// their chunk sends: a new upload still runs up to its first chunk (the
// file is announced) with its assistant's sends held (-26 above). After the
// wait its tasks run one at a time: the first one is the service's try
// (the item that failed the last try waits past the kind's next wait, so
// the tries go round the items); its success ends the wait and hands the
// items that failed meanwhile back at once.
//
// The store writes the finished tasks deferred (see DBAccessor::
// inDeferredTransaction) are committed whenever processing goes idle, halts
// on a code for the state machine, or stops.
//
// Small files side by side: a task that offers sideBySideKeys() (a new file
// of one chunk at most, upload or download) may start while up to
// kMaxSmallTransfersInFlight - 1 other such tasks still run, as long as it
// shares no key with them. Every other task is a barrier: it starts only
// when nothing runs, and nothing starts beside it. The tasks in flight are
// therefore always the head of the normal list, and everything ahead of
// them in the list has finished, so a folder is made before what it holds
// and a deletion never overtakes the move it pairs with. Each run in flight
// has a transfer assistant of its own (a lane); the lone task uses lane 0,
// the assistant handed to setTransferAssistant(). A success is handled when
// it arrives (the task is moved to the head first, so the table above
// applies unchanged); any other code waits until every run in flight has
// reported and nothing new starts meanwhile, then the held codes are handled
// one after the other (a stop's -30 last), as if the runs had been serial
// in that order. Todo passes run one task at a time on lane 0.
//
// Stopping: stop() is answered with exactly one -30 through the error
// callback: at once when nothing runs (idle, or halted after an earlier
// stop), otherwise by the next step or by the running task's own -30, once
// every run in flight has reported (every lane is stopped).
//
// Threading: every public call runs on the sync manager's queue (given to
// the constructor), except restart()/clearAll()/addResumeTasks(), which the
// engine may also call on its starting thread before the first check. Task
// bodies (onStart + processTask, onStartTodo + processTodoTask) run on the
// owned "com.movari.taskProcessorQueue". A completion may be called from any
// thread, also before the body returns; its code is handed to the manager
// queue. Completions of runs started before the last clearAll() carry an
// old generation and are dropped. A completion destroyed without being
// called counts as -4.
//
// Runs cut off by clearAll(): a task still running then (every run in
// flight, or the todo task) is kept as a retired run until its own
// completion arrives, so the callbacks it still has pending (transfer
// answers, service replies) never find it freed. Its result is dropped: no
// life-cycle call, nothing done to the lists or to the task now at the
// head. No new run starts (normal or todo) while a retired run is still
// out, because it may still use the lane assistants the new runs would be
// handed; the waiting step is taken when the last one reports.
//
// The error callback is always called from a task of the manager queue,
// never from inside a processor call, in the order the codes arose.
//
// Lifetime: destroy the processor on the manager queue or after it stopped
// running tasks; work still queued then finds it gone and does nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/dispatch/SerialQueue.h"
#include "sync/engine/ItemBackoff.h"
#include "sync/engine/ServiceBackoff.h"
#include "sync/engine/SmartTaskQueue.h"
#include "sync/engine/TaskWaits.h"
#include "sync/tasks/BaseTask.h"
#include "sync/tasks/SyncContext.h"

namespace vx {

class TransferAssistant;

// A parked task is retried only when more than this has passed since the
// previous todo pass began.
inline constexpr int64_t kTodoRetryIntervalMs = 20000;
// Longest wait of a parked task that backs off (after a code the processor
// has no row for, or a kind that backs off while parked).
inline constexpr std::chrono::milliseconds kMaxFailureBackoff{600000};
// The waits of an item whose chunks the service refused (each try costs
// the service a few answers): the pass interval, doubling to the longest.
inline constexpr ItemBackoff::Pace kRefusedItemPace{std::chrono::milliseconds(kTodoRetryIntervalMs),
                                                    kMaxFailureBackoff};
// Small-file transfers in flight at most (each holds one chunk at most).
inline constexpr size_t kMaxSmallTransfersInFlight = 8;

class TaskProcessor {
 public:
  enum SyncStatus : int32_t { Idle = 0, Processing = 1, ProcessingTodo = 2 };
  using ErrorCallback = std::function<void(int32_t code)>;
  // What the processor needs of the transfer assistant.
  struct TransferControl {
    std::function<void()> stop;      // abort a running transfer (it reports -30)
    std::function<void()> clearAll;  // forget every transfer state
  };

  // `ctx` and `managerQueue` must outlive the processor. `errorCallback`
  // hands codes to the sync state machine, called on the manager queue
  // inside the processor call that met the code (it must not call back into
  // the processor); it may be set later.
  TaskProcessor(SyncContext& ctx, SerialQueue& managerQueue, ErrorCallback errorCallback = {});
  ~TaskProcessor();
  TaskProcessor(const TaskProcessor&) = delete;
  TaskProcessor& operator=(const TaskProcessor&) = delete;

  void setErrorCallback(ErrorCallback errorCallback);
  // Takes the transfer assistant of lane 0 (the one every task running
  // alone uses) and points the context's `transfer` at it; with an
  // assistant, the processor makes the other lanes' assistants on the same
  // client, store and queue. Without one (tests of the processor alone)
  // every task runs alone.
  void setTransferAssistant(std::shared_ptr<TransferAssistant> assistant, TransferControl control);
  TransferAssistant* transferAssistant() const { return transferAssistant_.get(); }
  SerialQueue& taskProcessorQueue() { return taskProcessorQueue_; }
  SerialQueue& managerQueue() { return managerQueue_; }

  // What tells whether the sync folder the pass holds is still the one at
  // the root's path (manager queue): asked when a batch is handed over and
  // before each task runs; false stops the pass as a missing folder (-16
  // to the error callback, nothing more dispatched). Without one, an
  // existing folder that is not a link passes at the hand-over.
  using RootCheck = std::function<bool()>;
  void setRootCheck(RootCheck check) { rootCheck_ = std::move(check); }

  // Told of each task that succeeded (normal, parked or kept-transfer run),
  // on the manager queue, before the task's onSucceed(); it must not call
  // back into the processor.
  using SucceededHook = std::function<void(const BaseTask&)>;
  void setSucceededHook(SucceededHook hook) { succeeded_ = std::move(hook); }

  // Asked between two tasks of a todo pass (manager queue): true when a
  // pull, a scan or new work waits. The pass then stops there (the tasks it
  // has not taken stay at the head of the todo list) and the processor goes
  // idle; isNeedRetryTodoTask() goes on with it at the first idle check
  // that finds nothing else waiting, whatever the stamp says. Without one,
  // a pass runs through.
  using OtherWorkCheck = std::function<bool()>;
  void setOtherWorkCheck(OtherWorkCheck check) { otherWork_ = std::move(check); }

  // Queues a batch and starts it: -2; -16 when `rootDir` does not pass the
  // root check (nothing of the batch is queued or written); -104 (nothing
  // queued) when the processor is not idle. The batch's store changes run
  // in one transaction before its first task.
  [[nodiscard]] int32_t addTasks(const TaskList& tasks, int32_t direction,
                                 const std::string& rootDir);
  // After a restart: clears everything, queues resumed tasks without
  // preprocessing; -2 when normal tasks started, else -1.
  [[nodiscard]] int32_t addResumeTasks(const TaskList& tasks, int32_t direction,
                                       const TaskList& todoTasks);
  // Queues tasks that go on with transfers the store kept (rows in a
  // transfer state, see SyncManager::resumeKeptTransfers()) as a batch and
  // starts it, without preprocessing (their rows already say what they do):
  // -2; -1 for an empty list; -104 (nothing queued) when not idle. The todo
  // list stays as it is.
  [[nodiscard]] int32_t addKeptTransfers(const TaskList& tasks, int32_t direction);
  // True exactly when idle.
  bool isSafeToAppendTasks() const { return curSyncStatus_ == Idle; }
  // The todo retry rule on the caller's stamp (monotonic ms, see
  // monotonicMillis()): idle, parked tasks waiting, and more than 20,000 ms
  // since the stamp (compared unsigned, so a stamp in the future allows it);
  // or a pass that gave way to other work and nothing else waits now (the
  // stamp then stays). When true the stamp is now, the processor is
  // ProcessingTodo and the caller must call processTodoTask().
  bool isNeedRetryTodoTask(int64_t& checkTodoTaskTime);
  // Takes the next step of the todo pass (queued on the manager queue).
  void processTodoTask();
  size_t getTodoTasksCount() const { return taskQueue_.getTodoTasksCount(); }
  void stop();
  void restart() { clearAll(); }
  // Empties both lists and the transfer state; idle; stop request cleared.
  // A task still running is kept as a retired run until it reports.
  void clearAll();
  // Nothing to release; kept for the sync manager's idle check.
  void releaseResources() {}

  // The looks to run (ItemBackoff::PassSide bits) for the items and kinds
  // whose wait is over and that are owed a pass; 0 when none is due.
  uint8_t takeDueItemRetry();
  // Does an item or a kind wait after failing (or is one owed a pass)?
  bool hasItemsBackingOff() const;
  // Until when the kind of uploads (`upload`) or downloads waits; a time
  // in the past when it does not.
  std::chrono::steady_clock::time_point kindWaitEnds(bool upload) const;
  // A transfer put aside with its rows kept (BaseTask::onPutAside()): what
  // it was bringing across, so that a change of its item is seen while its
  // rows hide it from scans and pulls.
  struct KeptTransfer {
    bool upload = false;
    int64_t targetUserID = 0;
    int64_t version = 0;     // the version moved (a download's)
    int64_t size = 0;        // the local size and modification time read
    int64_t modifyTime = 0;  // when an upload was made
  };
  // The transfers put aside with their rows kept since the last call, by
  // file identifier; the caller goes on with them
  // (SyncManager::resumeKeptTransfers()).
  std::map<int64_t, KeptTransfer> takeKeptTransfers() { return std::exchange(keptTransfers_, {}); }

  SyncStatus curSyncStatus() const { return curSyncStatus_; }
  // The running todo task, else the oldest normal run in flight, or null.
  TaskPtr curTask() const;
  // Normal runs in flight.
  size_t runsInFlight() const { return running_.size(); }
  SmartTaskQueue& taskQueue() { return taskQueue_; }
  const SmartTaskQueue& taskQueue() const { return taskQueue_; }

  // The clock's monotonic time in ms: the time base of the todo stamp.
  static int64_t monotonicMillis(const Clock& clock);

 private:
  // The run step: starts the head of the normal list, or goes idle.
  void processTask();
  void todoStep();
  void postTodoStep();
  // Hands the task to the processor queue with the assistant of `lane`; its
  // result comes back through runCallback/todoTaskCallback of this
  // generation.
  // `holdSends`: its upload stops before its first chunk (see
  // TransferAssistant::holdSends()).
  void dispatch(const TaskPtr& task, bool todo, size_t lane, uint64_t runId,
                bool holdSends = false);
  // May a task with these side-by-side keys start beside the runs in flight?
  // The root check before a task is dispatched; false (and the pass
  // stopped as a missing folder, once) when the path leads elsewhere.
  bool rootStillThere();
  bool canRunBeside(const std::vector<std::string>& keys) const;
  TransferAssistant* laneAssistant(size_t lane) const;
  size_t freeLane() const;
  // A normal run's result: a success at once, anything else once no run is
  // in flight (drainHeldResults).
  void runCallback(const TaskPtr& task, int32_t code);
  // The result of a run cut off by clearAll(): dropped; the task is let go,
  // and the step that waited for the last retired run is taken.
  void retiredRunReported(uint64_t runId, int32_t code);
  // True (and the step remembered) while a retired run is still out.
  bool waitForRetiredRuns(bool todo);
  void drainHeldResults();
  // The result table for `task`, which must be the head of the normal
  // list; true when the run step should follow.
  bool handleResult(const TaskPtr& task, int32_t code);
  void todoTaskCallback(int32_t code);
  void handleUnhandled(const TaskPtr& task, int32_t code, bool todo);
  // -30 without a stop asked for becomes -90 (network failure).
  int32_t unaskedStopAsNetworkFailure(int32_t code) const;
  // Reports -30 once per stop request.
  void reportStopped();
  void reportError(int32_t code);
  // Counts a failure of `task` and sets when it is due again: the pass
  // interval after the first, doubling after each further one, up to
  // kMaxFailureBackoff.
  void backOff(BaseTask& task) const;
  // A failure of the task's item: counted, its wait set, one log line.
  // `firstIsFree` (a cancel or refusal) lets the first one go without a
  // wait. Returns the item's failures so far.
  int32_t itemFailed(const BaseTask& task, int32_t code, bool firstIsFree,
                     ItemBackoff::Pace pace = {});
  // A trouble code (or -25), or with `refusal` a chunk refusal, for the
  // task: its item waits, and its kind when more than one item of the kind
  // failed.
  int32_t serviceFailed(const BaseTask& task, int32_t code, bool refusal = false);
  // `kindAnswered`: the run sent what its kind waits for (false for a run
  // whose sends were held), so a wait of its kind ends.
  void itemSucceeded(const BaseTask& task, bool kindAnswered);
  // The first refusal of the task's item (`failures` 1) by the service:
  // one error line naming the item and what the service said.
  void noteRefusal(const BaseTask& task, int32_t code, int32_t failures) const;
  // The normal task's item still waits: the task is rolled back and leaves
  // the list unrun. True when it was set aside; else `holdSends` tells
  // whether it runs with its chunk sends held.
  bool setAsideIfWaiting(const TaskPtr& task, bool& holdSends);
  // Puts `task` aside (BaseTask::onPutAside()) and notes a transfer whose
  // rows it kept.
  void putAside(BaseTask& task);
  // Notes `tasks` as going on with transfers, not as changes of their items.
  void noteContinuations(const TaskList& tasks);

  SyncContext& ctx_;
  SerialQueue& managerQueue_;
  ErrorCallback errorCallback_;
  RootCheck rootCheck_;
  SucceededHook succeeded_;
  OtherWorkCheck otherWork_;
  // A todo pass gave way to other work; todoTasksIndex_ and
  // todoTasksTotalNum_ hold where it stopped.
  bool todoPassCut_ = false;
  // The root check failed in this pass (reported once); cleared when the
  // work is cleared or a batch is handed over.
  bool rootLost_ = false;
  SmartTaskQueue taskQueue_;
  // Items that keep failing, the service's wait per kind of request and
  // the tasks that go on with kept transfers (manager queue); not cleared
  // by clearAll().
  TaskWaits waits_;
  // The error tooltip shows a waiting item's trouble.
  bool troubleShown_ = false;
  // Transfers put aside with their rows kept, not yet taken (manager queue).
  std::map<int64_t, KeptTransfer> keptTransfers_;
  std::shared_ptr<TransferAssistant> transferAssistant_;
  TransferControl transferControl_;
  // The assistants of lanes 1 and up; released (like lane 0's) after the
  // processor queue has shut down and before it is destroyed.
  std::vector<std::unique_ptr<TransferAssistant>> extraLanes_;

  // Manager-queue state.
  SyncStatus curSyncStatus_ = Idle;
  bool stopFlag_ = false;
  bool stopReported_ = false;
  // The running todo task and its run id.
  TaskPtr curTask_;
  uint64_t curTaskRunId_ = 0;
  struct Run {
    TaskPtr task;
    uint64_t id = 0;
    size_t lane = 0;
    // Its side-by-side keys, taken before it started (its record may
    // change while it runs); nothing for a task that runs alone.
    std::optional<std::vector<std::string>> keys;
  };
  // Normal runs in flight, oldest first.
  std::vector<Run> running_;
  // Results other than success, held until no run is in flight.
  std::vector<std::pair<TaskPtr, int32_t>> held_;
  // Normal runs started with their chunk sends held, until handled.
  std::set<const BaseTask*> sendsHeldRuns_;
  std::vector<bool> laneBusy_ = std::vector<bool>(1, false);
  bool todoStepPending_ = false;
  int64_t todoTasksIndex_ = 0;
  int64_t todoTasksTotalNum_ = 0;
  uint64_t generation_ = 0;
  // Every dispatch gets a new id; its completion carries it.
  uint64_t nextRunId_ = 0;
  // Runs cut off by clearAll() whose completion has not arrived yet.
  std::vector<std::pair<uint64_t, TaskPtr>> retired_;
  // The step that waits for the retired runs: none, the run step, a todo step.
  enum class Waiting { None, Run, Todo } waitingStep_ = Waiting::None;

  // Work posted to the manager queue checks this before touching `this`.
  std::shared_ptr<TaskProcessor*> alive_;
  // A run's completion may be dropped on any thread after the processor and
  // the manager queue are gone (a request still held by the service client
  // at shutdown); it posts through this gate, which the destructor closes.
  struct ManagerGate {
    std::mutex mutex;
    SerialQueue* queue = nullptr;  // null once closed
  };
  std::shared_ptr<ManagerGate> managerGate_;
  // Declared last: destroyed first, so no task body outlives the fields.
  SerialQueue taskProcessorQueue_;
};

}  // namespace vx
