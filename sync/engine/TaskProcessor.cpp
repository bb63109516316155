#include "sync/engine/TaskProcessor.h"

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "foundation/base/Log.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/base/QVLogger.h"
#include "foundation/dispatch/Clock.h"
#include "foundation/dispatch/QueueLabels.h"
#include "foundation/store/DBAccessor.h"
#include "sdk/MovariAPIClient.h"
#include "sdk/ServiceRefusal.h"
#include "sync/engine/EngineTexts.h"
#include "sync/tasks/SyncSourceDataManager.h"
#include "sync/tasks/TransferAssistant.h"

namespace vx {

namespace {

bool isCancelCode(int32_t code) {
  return code == kQVTaskCancelled || code == kQVCacheFileMiss || code == kQVServerVersionChanged ||
         code == kQVHeaderError500 || code == kQVChunkInfoUnavailable;
}

bool isParkCode(int32_t code) {
  return code == kQVFileAccessErr || code == kQVLackOfDiskSpace || code == kQVOutOfQuota;
}

// The service failed in a way the engine cannot mend: a 5xx, or a reply it
// cannot read. Trying again at once only adds to the service's load.
bool isServiceTrouble(int32_t code) {
  return code == kQVServerUnavailable || code == kQVServerUnknownError ||
         code == kQVServerSystemError;
}

// The service refused a transfer's chunks again and again (the transfer
// tried each a few times, kChunkRetryDelay apart): trying the item again
// at once only gets the same answer, and when the service answers every
// item so, its kind waits as a whole (see ServiceBackoff).
bool isChunkRefusal(int32_t code) { return code == kQVDataMismatch || code == kQVHeaderError130; }

// The local disk takes no writes at all (mounted read-only). Like trouble
// of the service, nothing the engine does mends it and a try at once fails
// the same way: the item waits (and its kind, once more than one failed)
// until the disk is writable again.
bool isLocalDiskRefusal(int32_t code) { return code == kQVLocalDiskReadOnly; }

const char* kindName(RequestKind kind) {
  switch (kind) {
    case RequestKind::Upload:
      return "uploads";
    case RequestKind::Download:
      return "downloads";
    default:
      return "commands";
  }
}

// A code the service gave for this one item: a refusal in the reply's
// header (a chunk the transfer tried again several times ends with its
// refusal, -78 or -79), or a service error code that is not trouble of the
// whole service.
bool isServiceRefusal(int32_t code) {
  return code == kQVServerVersionChanged || code == kQVHeaderError500 ||
         code == kQVChunkInfoUnavailable || code == kQVDataMismatch || code == kQVHeaderError130 ||
         code == kQVHeaderError600 || code == kQVHeaderErrorOther || code == kQVHeaderFailed ||
         (code > 0 && !isServiceTrouble(code));
}

// The item a task works on, for the log.
std::string itemName(const BaseTask& task) {
  if (const QVFileInfo* f = task.getFileInfo()) return f->fileAbsPath;
  if (const QVDirInfo* d = task.getDirInfo()) return d->dirAbsPath;
  if (auto path = task.getAddPartPath()) return *path;
  if (auto path = task.getRemovePartPath()) return *path;
  return "task of type " + std::to_string(task.taskType());
}

// Shared by a run's completion: delivers the run's code to the processor
// once, or a cancel when the completion is dropped without being called.
class RunResult {
 public:
  using Deliver = std::function<void(int32_t)>;
  explicit RunResult(Deliver deliver) : deliver_(std::move(deliver)) {}
  ~RunResult() {
    if (!called_.exchange(true)) {
      VXLogError("a task dropped its completion without reporting; treating it as cancelled");
      deliver_(kQVTaskCancelled);
    }
  }
  void report(int32_t code) {
    if (!called_.exchange(true)) deliver_(code);
  }

 private:
  Deliver deliver_;
  std::atomic<bool> called_{false};
};

}  // namespace

int64_t TaskProcessor::monotonicMillis(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch())
      .count();
}

TaskProcessor::TaskProcessor(SyncContext& ctx, SerialQueue& managerQueue,
                             ErrorCallback errorCallback)
    : ctx_(ctx),
      managerQueue_(managerQueue),
      errorCallback_(std::move(errorCallback)),
      taskQueue_(ctx.db, ctx.logger),
      alive_(std::make_shared<TaskProcessor*>(this)),
      managerGate_(std::make_shared<ManagerGate>()),
      taskProcessorQueue_(kTaskProcessorQueueLabel, ctx.clock) {
  managerGate_->queue = &managerQueue_;
}

TaskProcessor::~TaskProcessor() {
  alive_.reset();
  {
    // Waits for a completion that is posting right now; later ones see the
    // gate closed and drop their result.
    std::lock_guard<std::mutex> lock(managerGate_->mutex);
    managerGate_->queue = nullptr;
  }
  taskProcessorQueue_.shutdown();
  extraLanes_.clear();
  if (ctx_.transfer == transferAssistant_.get()) ctx_.transfer = nullptr;
  // Lane 0 too goes while the processor queue still exists: its background
  // writes and digests post to that queue until the assistant has waited
  // for them.
  transferAssistant_.reset();
}

void TaskProcessor::setErrorCallback(ErrorCallback errorCallback) {
  errorCallback_ = std::move(errorCallback);
}

void TaskProcessor::setTransferAssistant(std::shared_ptr<TransferAssistant> assistant,
                                         TransferControl control) {
  transferAssistant_ = std::move(assistant);
  transferControl_ = std::move(control);
  ctx_.transfer = transferAssistant_.get();
  extraLanes_.clear();
  if (transferAssistant_) {
    for (size_t i = 1; i < kMaxSmallTransfersInFlight; ++i) {
      extraLanes_.push_back(std::make_unique<TransferAssistant>(ctx_.client, ctx_.db, ctx_.logger,
                                                                taskProcessorQueue_));
    }
  }
  laneBusy_.assign(1 + extraLanes_.size(), false);
}

TaskPtr TaskProcessor::curTask() const {
  if (curTask_) return curTask_;
  return running_.empty() ? nullptr : running_.front().task;
}

TransferAssistant* TaskProcessor::laneAssistant(size_t lane) const {
  if (lane == 0) return transferAssistant_.get();
  return lane - 1 < extraLanes_.size() ? extraLanes_[lane - 1].get() : nullptr;
}

size_t TaskProcessor::freeLane() const {
  for (size_t i = 0; i < laneBusy_.size(); ++i) {
    if (!laneBusy_[i]) return i;
  }
  return laneBusy_.size();
}

int32_t TaskProcessor::addTasks(const TaskList& tasks, int32_t direction,
                                const std::string& rootDir) {
  if (curSyncStatus_ != Idle) {
    VXLogError("a batch was handed to a busy task processor; nothing queued");
    return kQVInvalidArgument;
  }
  if (rootDir.empty()) return kQVRootDirMissing;
  if (rootCheck_) {
    if (!rootCheck_()) return kQVRootDirMissing;
    rootLost_ = false;
  } else {
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(
            rootDir.size() > 1 && rootDir.back() == '/' ? rootDir.substr(0, rootDir.size() - 1)
                                                        : rootDir,
            ec))) {
      return kQVRootDirMissing;
    }
  }

  taskQueue_.clearNormalTasks();
  std::vector<SQLDict> dicts;
  for (const auto& t : tasks) {
    if (auto dict = t->preprocessTask()) dicts.push_back(std::move(*dict));
  }
  if (!dicts.empty()) ctx_.db.executeUpdateWithSQLDicts(dicts);
  taskQueue_.addTasks(tasks, direction);
  curSyncStatus_ = Processing;
  processTask();
  return kQVTasksQueued;
}

int32_t TaskProcessor::addResumeTasks(const TaskList& tasks, int32_t direction,
                                      const TaskList& todoTasks) {
  clearAll();
  noteContinuations(tasks);
  if (!tasks.empty()) taskQueue_.addTasks(tasks, direction);
  if (!todoTasks.empty()) taskQueue_.addTodoTasks(todoTasks);
  if (tasks.empty()) return kQVNothingToDo;
  curSyncStatus_ = Processing;
  processTask();
  return kQVTasksQueued;
}

int32_t TaskProcessor::addKeptTransfers(const TaskList& tasks, int32_t direction) {
  if (curSyncStatus_ != Idle) {
    VXLogError("kept transfers were handed to a busy task processor; nothing queued");
    return kQVInvalidArgument;
  }
  if (tasks.empty()) return kQVNothingToDo;
  noteContinuations(tasks);
  rootLost_ = false;
  taskQueue_.clearNormalTasks();
  taskQueue_.addTasks(tasks, direction);
  curSyncStatus_ = Processing;
  processTask();
  return kQVTasksQueued;
}

bool TaskProcessor::isNeedRetryTodoTask(int64_t& checkTodoTaskTime) {
  if (curSyncStatus_ != Idle) return false;
  if (taskQueue_.getTodoTasksCount() == 0) {
    // Nothing parked is left of a pass that gave way.
    todoPassCut_ = false;
    todoTasksIndex_ = 0;
    todoTasksTotalNum_ = 0;
    return false;
  }
  if (todoPassCut_) {
    // The pass that gave way goes on once nothing else waits; meanwhile
    // the check goes on to the work that does.
    if (otherWork_ && otherWork_()) return false;
    todoPassCut_ = false;
    curSyncStatus_ = ProcessingTodo;
    return true;
  }
  int64_t now = monotonicMillis(ctx_.clock);
  uint64_t elapsed = static_cast<uint64_t>(now) - static_cast<uint64_t>(checkTodoTaskTime);
  if (elapsed <= static_cast<uint64_t>(kTodoRetryIntervalMs)) return false;
  checkTodoTaskTime = now;
  curSyncStatus_ = ProcessingTodo;
  return true;
}

void TaskProcessor::processTodoTask() { postTodoStep(); }

void TaskProcessor::postTodoStep() {
  todoStepPending_ = true;
  std::weak_ptr<TaskProcessor*> alive = alive_;
  uint64_t generation = generation_;
  managerQueue_.async([alive, generation] {
    auto self = alive.lock();
    if (!self || (*self)->generation_ != generation) return;
    (*self)->todoStepPending_ = false;
    (*self)->todoStep();
  });
}

void TaskProcessor::stop() {
  stopReported_ = false;
  if (curSyncStatus_ == Idle) {
    reportStopped();
    return;
  }
  stopFlag_ = true;
  if (curTask_ == nullptr && running_.empty() && !todoStepPending_) {
    // Halted (after an earlier stop): no step follows, so answer now.
    reportStopped();
    return;
  }
  if (transferControl_.stop) transferControl_.stop();
  // A lane left idle keeps the stop for a start that cannot come before
  // clearAll(), which forgets it.
  for (auto& lane : extraLanes_) lane->stop();
}

void TaskProcessor::clearAll() {
  // Whatever still runs is kept until its completion arrives (its pending
  // callbacks still use it); its result is then dropped.
  for (const Run& run : running_) retired_.emplace_back(run.id, run.task);
  if (curTask_) retired_.emplace_back(curTaskRunId_, curTask_);
  waitingStep_ = Waiting::None;
  rootLost_ = false;
  taskQueue_.clearAll();
  if (transferControl_.clearAll) transferControl_.clearAll();
  for (auto& lane : extraLanes_) lane->clearAll();
  curSyncStatus_ = Idle;
  ctx_.db.commitDeferred();
  curTask_.reset();
  running_.clear();
  held_.clear();
  sendsHeldRuns_.clear();
  laneBusy_.assign(laneBusy_.size(), false);
  stopFlag_ = false;
  stopReported_ = false;
  todoStepPending_ = false;
  todoTasksIndex_ = 0;
  todoTasksTotalNum_ = 0;
  todoPassCut_ = false;
  // Results of runs started before now are dropped when they arrive.
  ++generation_;
}

void TaskProcessor::reportStopped() {
  ctx_.db.commitDeferred();
  if (stopReported_) return;
  stopReported_ = true;
  reportError(kQVTransferStopped);
}

void TaskProcessor::reportError(int32_t code) {
  // Handed on at once: the state machine queues its handling (it never runs
  // inside a processor call, and sees the codes in the order they arose),
  // and notes when the code arose, so one from before a start-up that came
  // in between is dropped there rather than stopping the fresh engine. A
  // stop answered after the tasks were cleared still reaches it: the
  // state machine waits for that answer.
  if (errorCallback_) errorCallback_(code);
}

// A run that ends as stopped (-30) although no stop was asked of the
// processor had its transfer ended under it (its requests withdrawn): the
// work is neither done nor refused, so it counts as a lost connection and is
// retried later, not dropped like a cancel.
int32_t TaskProcessor::unaskedStopAsNetworkFailure(int32_t code) const {
  if (code != kQVTransferStopped || stopFlag_) return code;
  VXLogInfo("a transfer ended as stopped without a stop; handled as a network failure");
  return kQVNetworkFailure;
}

void TaskProcessor::processTask() {
  // Held results are handled once the last run in flight is back; that
  // drain takes the next step.
  if (!held_.empty()) return;
  if (stopFlag_) {
    if (running_.empty()) reportStopped();
    return;
  }
  for (;;) {
    const TaskPtr next = taskQueue_.taskAt(running_.size());
    if (!next) {
      if (running_.empty()) {
        TaskPtr none;
        const int32_t r = taskQueue_.getTask(none);
        curSyncStatus_ = Idle;
        // The run is over: the finishing writes its tasks deferred go to the file.
        ctx_.db.commitDeferred();
        if (r == kQVNothingToDo) ctx_.sources.updateLocalVersionToServerVersion();
      }
      return;
    }
    bool holdSends = false;
    if (setAsideIfWaiting(next, holdSends)) continue;
    if (running_.empty() && waitForRetiredRuns(false)) return;
    if (!rootStillThere()) return;
    std::optional<std::vector<std::string>> keys;
    // While the service fails a kind, its tasks run one at a time: one try
    // of the service, not one per lane.
    if (laneBusy_.size() > 1 &&
        !waits_.kinds().inTrouble(ServiceBackoff::kindOf(next->taskType()))) {
      keys = next->sideBySideKeys();
    }
    if (!running_.empty() && (!keys || !canRunBeside(*keys))) return;
    const size_t lane = running_.empty() ? 0 : freeLane();
    const uint64_t id = ++nextRunId_;
    running_.push_back(Run{next, id, lane, keys});
    laneBusy_[lane] = true;
    if (holdSends) sendsHeldRuns_.insert(next.get());
    dispatch(next, false, lane, id, holdSends);
    if (!keys) return;  // runs alone
  }
}

bool TaskProcessor::rootStillThere() {
  if (!rootCheck_) return true;
  if (rootLost_) return false;
  if (rootCheck_()) return true;
  // Nothing more runs in this pass: each task would act on the folder the
  // pass holds while the user's path leads elsewhere. The state machine
  // stops the processor and shows the folder as missing; the runs in
  // flight finish in the folder held.
  rootLost_ = true;
  reportError(kQVRootDirMissing);
  return false;
}

bool TaskProcessor::canRunBeside(const std::vector<std::string>& keys) const {
  if (running_.size() >= laneBusy_.size()) return false;
  for (const Run& run : running_) {
    if (!run.keys) return false;
    for (const auto& key : keys) {
      if (std::find(run.keys->begin(), run.keys->end(), key) != run.keys->end()) return false;
    }
  }
  return true;
}

void TaskProcessor::dispatch(const TaskPtr& task, bool todo, size_t lane, uint64_t runId,
                             bool holdSends) {
  if (todo) {
    curTask_ = task;
    curTaskRunId_ = runId;
  }
  TransferAssistant* assistant = laneAssistant(lane);
  task->setTransfer(assistant);
  std::weak_ptr<TaskProcessor*> alive = alive_;
  uint64_t generation = generation_;
  std::shared_ptr<ManagerGate> gate = managerGate_;
  std::weak_ptr<BaseTask> weakTask = task;
  auto result =
      std::make_shared<RunResult>([alive, generation, todo, gate, weakTask, runId](int32_t code) {
        std::lock_guard<std::mutex> lock(gate->mutex);
        if (!gate->queue) return;  // the processor is gone
        gate->queue->async([alive, generation, todo, code, weakTask, runId] {
          auto self = alive.lock();
          if (!self) return;
          TaskProcessor& p = **self;
          if (p.generation_ != generation) {
            p.retiredRunReported(runId, code);
            return;
          }
          TaskPtr task = weakTask.lock();
          if (!task) {
            VXLogInfo("dropping the result %d of a run from before a reset", code);
            return;
          }
          if (todo) {
            if (p.curTask_ != task) {
              VXLogInfo("dropping the result %d of a run from before a reset", code);
              return;
            }
            p.todoTaskCallback(code);
          } else {
            p.runCallback(task, code);
          }
        });
      });
  taskProcessorQueue_.async([task, todo, result, assistant, holdSends]() mutable {
    // Every run sets it: a hold is never left over from the lane's last run.
    if (assistant) assistant->holdSends(holdSends);
    TaskCompletion done([result](int32_t code) { result->report(code); });
    // From here the completion alone keeps the result alive: if the task
    // drops it without calling it, the result reports a cancel.
    result.reset();
    if (todo) {
      task->onStartTodo();
      task->processTodoTask(std::move(done));
    } else {
      task->onStart();
      task->processTask(std::move(done));
    }
  });
}

bool TaskProcessor::waitForRetiredRuns(bool todo) {
  if (retired_.empty()) return false;
  VXLogInfo("%zu run(s) from before a reset still out; the next start waits for them",
            retired_.size());
  waitingStep_ = todo ? Waiting::Todo : Waiting::Run;
  return true;
}

void TaskProcessor::retiredRunReported(uint64_t runId, int32_t code) {
  VXLogInfo("dropping the result %d of a run from before a reset", code);
  auto it = std::find_if(retired_.begin(), retired_.end(),
                         [&](const auto& entry) { return entry.first == runId; });
  if (it == retired_.end()) return;
  // Let go of the task on the processor queue, behind the call that
  // reported: that call may still be on its way out of the task there.
  taskProcessorQueue_.async([task = std::move(it->second)] {});
  retired_.erase(it);
  if (!retired_.empty() || waitingStep_ == Waiting::None) return;
  const Waiting step = waitingStep_;
  waitingStep_ = Waiting::None;
  if (step == Waiting::Run) {
    processTask();
  } else {
    postTodoStep();
  }
}

void TaskProcessor::runCallback(const TaskPtr& task, int32_t code) {
  VXLogDebug("task callback retCode:%d", code);
  code = unaskedStopAsNetworkFailure(code);
  auto it = std::find_if(running_.begin(), running_.end(),
                         [&](const Run& run) { return run.task == task; });
  if (it == running_.end()) {
    VXLogInfo("dropping the result %d of a run from before a reset", code);
    return;
  }
  laneBusy_[it->lane] = false;
  running_.erase(it);

  if (code == kQVSuccess || (running_.empty() && held_.empty())) {
    // A success is handled at once; so is any code of the last run when
    // nothing is held (the lone task's case).
    if (!taskQueue_.moveToHead(task)) {
      VXLogError("a finished task is no longer listed; its result %d is dropped", code);
    } else if (!handleResult(task, code)) {
      return;
    }
    if (running_.empty() && !held_.empty()) {
      drainHeldResults();
      return;
    }
    processTask();
    return;
  }
  // Anything else waits until no run is in flight, so its handling (which
  // may stop, restart or reorder the work) sees nothing half done.
  held_.emplace_back(task, code);
  if (running_.empty()) drainHeldResults();
}

void TaskProcessor::drainHeldResults() {
  auto held = std::move(held_);
  held_.clear();
  // The answer to stop() comes last, after every other result was handled.
  std::stable_partition(held.begin(), held.end(), [this](const auto& entry) {
    return !(entry.second == kQVTransferStopped && stopFlag_);
  });
  bool goOn = true;
  for (const auto& [task, code] : held) {
    if (!taskQueue_.moveToHead(task)) {
      // The lists were emptied (six cancels in a row) by a result handled
      // just before: roll this run's store changes back as for a cancel.
      VXLogInfo("dropping the result %d of a task no longer listed", code);
      task->onCancel();
      continue;
    }
    if (!handleResult(task, code)) goOn = false;
  }
  if (goOn) processTask();
}

bool TaskProcessor::handleResult(const TaskPtr& task, int32_t code) {
  const bool sendsHeld = sendsHeldRuns_.erase(task.get()) != 0;
  if (code == kQVSuccess) {
    // Sent nothing (the service held every chunk): it says nothing of the
    // sends its kind waits for.
    itemSucceeded(*task, !sendsHeld);
    if (succeeded_) succeeded_(*task);
    task->onSucceed();
    taskQueue_.popTopTask();
  } else if (isCancelCode(code)) {
    task->onCancel();
    // The service refused this very request: asking again at once only gets
    // the same answer, so its item waits from the first time.
    const bool refusal = code == kQVHeaderError500;
    const int32_t failures = itemFailed(*task, code, !refusal);
    noteRefusal(*task, code, failures);
    if (!task->backOffKey().empty() && (refusal || failures >= 2)) {
      // Its own wait holds it: it says nothing of the rest of the batch,
      // which goes on.
      taskQueue_.setAside(task);
    } else if (taskQueue_.cancelCurrentTask() == kQVTooManyCancels) {
      ctx_.db.restoreAllStatus();
      reportError(kQVTooManyCancels);
      return false;
    }
    // A repeat waits for its own pass; a first cancel has the next checks
    // look at everything again.
    if (failures < 2) reportError(kQVTaskCancelled);
  } else if (code == kQVChunkSendsHeld) {
    // Held with the rest of its kind's sends, not refused itself: it goes
    // on from its kept rows once the wait is over.
    putAside(*task);
    taskQueue_.setAside(task);
  } else if (isChunkRefusal(code)) {
    const int32_t failures = serviceFailed(*task, code, true);
    noteRefusal(*task, code, failures);
    task->onFailed();
    // What it moved and announced is kept: its next try sends only the
    // chunks the service has not taken.
    putAside(*task);
    taskQueue_.setAside(task);
  } else if (isServiceTrouble(code) || isLocalDiskRefusal(code)) {
    serviceFailed(*task, code);
    task->onFailed();
    // Nothing was refused: a transfer keeps what it moved, and its next try
    // goes on from there.
    putAside(*task);
    taskQueue_.setAside(task);
  } else if (isParkCode(code)) {
    task->setTodoReason(code);
    task->onFailed();
    // A kind without a parked retry only waits in the list until its retry
    // drops it: roll back what it left in the store now (a pending row would
    // hide the item from every scan until a restart).
    if (!task->hasParkedRetry()) task->onCancel();
    taskQueue_.addTodoTask(task);
    taskQueue_.popTopTask();
  } else if (code == kQVNeedBreakDown) {
    task->onFailed();
    taskQueue_.popTopTask();
    TaskList first;
    TaskList last;
    (void)task->breakDown(first, last);
    taskQueue_.prependTasks(first);
    taskQueue_.appendTasks(last);
  } else if (code == kQVTransferStopped) {
    // The answer to stop(): the task stays at the head and nothing follows.
    reportStopped();
    return false;
  } else {
    handleUnhandled(task, code, false);
  }
  return true;
}

void TaskProcessor::todoTaskCallback(int32_t code) {
  VXLogDebug("todo task callback retCode:%d", code);
  code = unaskedStopAsNetworkFailure(code);
  TaskPtr task = std::move(curTask_);
  curTask_.reset();

  if (code == kQVSuccess) {
    itemSucceeded(*task, true);
    if (succeeded_) succeeded_(*task);
    task->onSucceed();
    taskQueue_.popTopTodoTask();
  } else if (isServiceTrouble(code) || isChunkRefusal(code)) {
    // Stays parked; its next try waits as long as its item does.
    const bool refusal = isChunkRefusal(code);
    const int32_t failures = serviceFailed(*task, code, refusal);
    if (refusal) noteRefusal(*task, code, failures);
    task->onFailedTodo();
    task->setBackOffFailures(task->backOffFailures() + 1);
    task->setRetryNotBefore(
        ctx_.clock.now() +
        ItemBackoff::delayAfter(failures, refusal ? kRefusedItemPace : ItemBackoff::Pace{}));
    taskQueue_.retryTodoTask();
  } else if (isCancelCode(code)) {
    task->onCancelTodo();
    taskQueue_.cancelCurrentTodoTask();
    reportError(kQVTaskCancelled);
  } else if (isParkCode(code)) {
    task->onFailedTodo();
    // A kind that cannot get on without the user (a folder that cannot be
    // removed) is not retried in every pass for good: each failure doubles
    // its wait.
    if (task->parkedRetryBacksOff()) backOff(*task);
    taskQueue_.retryTodoTask();
  } else if (code == kQVTransferStopped) {
    reportStopped();
    return;
  } else {
    handleUnhandled(task, code, true);
  }
  postTodoStep();
}

void TaskProcessor::handleUnhandled(const TaskPtr& task, int32_t code, bool todo) {
  // Processing halts here until the state machine decides: what the tasks
  // before this one deferred goes to the file now.
  ctx_.db.commitDeferred();
  VXLogInfo(kUnhandleError, code);
  // A refusal that comes back for the same item waits before its next try.
  noteRefusal(*task, code, itemFailed(*task, code, true));
  if (todo) {
    task->onFailedTodo();
  } else {
    task->onFailed();
  }
  ctx_.logger.setTooltipText(kTooltipError, MovariAPIClient::getErrorDescription(code));
  reportError(code);

  if (!task->hasParkedRetry()) {
    // Nothing to retry it with: drop it the way a cancel does, so its
    // store changes are rolled back; the next scan finds the item again.
    if (todo) {
      task->onCancelTodo();
      taskQueue_.cancelCurrentTodoTask();
    } else {
      task->onCancel();
      taskQueue_.popTopTask();
    }
    return;
  }
  backOff(*task);
  if (todo) {
    taskQueue_.retryTodoTask();
  } else {
    task->setTodoReason(code);
    taskQueue_.addTodoTask(task);
    taskQueue_.popTopTask();
  }
}

void TaskProcessor::backOff(BaseTask& task) const {
  int32_t failures = task.backOffFailures() + 1;
  task.setBackOffFailures(failures);
  auto backoff = std::chrono::milliseconds(kTodoRetryIntervalMs);
  for (int32_t i = 1; i < failures && backoff < kMaxFailureBackoff; ++i) backoff *= 2;
  if (backoff > kMaxFailureBackoff) backoff = kMaxFailureBackoff;
  task.setRetryNotBefore(ctx_.clock.now() + backoff);
}

uint8_t TaskProcessor::takeDueItemRetry() {
  const auto now = ctx_.clock.now();
  return waits_.items().takeDue(now) | waits_.kinds().takeDue(now);
}

bool TaskProcessor::hasItemsBackingOff() const {
  return waits_.items().hasPending() || waits_.kinds().hasPending(ctx_.clock.now());
}

std::chrono::steady_clock::time_point TaskProcessor::kindWaitEnds(bool upload) const {
  const RequestKind kind = upload ? RequestKind::Upload : RequestKind::Download;
  if (!waits_.kinds().inTrouble(kind)) return {};
  return waits_.kinds().waitEnds(kind);
}

int32_t TaskProcessor::serviceFailed(const BaseTask& task, int32_t code, bool refusal) {
  const int32_t failures =
      itemFailed(task, code, false, refusal ? kRefusedItemPace : ItemBackoff::Pace{});
  const RequestKind kind = ServiceBackoff::kindOf(task.taskType());
  const auto now = ctx_.clock.now();
  const bool waited = waits_.kinds().inTrouble(kind) && now < waits_.kinds().waitEnds(kind);
  if (!waits_.kinds().fail(kind, task.backOffKey(), now, refusal)) return failures;
  const auto ends = waits_.kinds().waitEnds(kind);
  // This item sits out the kind's next try, so the tries go round the
  // items: one the service fails for good never holds the others up.
  waits_.items().holdUntil(task.backOffKey(), ends + kFirstItemBackoff);
  if (!waited) {
    VXLogInfo(
        kKindWaitsAfterFailures, kindName(kind), code,
        static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(ends - now).count()));
  }
  return failures;
}

int32_t TaskProcessor::itemFailed(const BaseTask& task, int32_t code, bool firstIsFree,
                                  ItemBackoff::Pace pace) {
  const int32_t failures = waits_.items().fail(task.backOffKey(), ctx_.clock.now(), firstIsFree,
                                               ItemBackoff::passSidesOf(task.taskType()), pace);
  const auto wait = ItemBackoff::delayAfter(firstIsFree ? failures - 1 : failures, pace);
  if (wait.count() == 0) return failures;
  VXLogInfo(kItemWaitsAfterFailure, itemName(task), code, static_cast<long>(failures),
            static_cast<long>(wait.count() / 1000));
  ctx_.logger.setTooltipText(kTooltipError, MovariAPIClient::getErrorDescription(code));
  troubleShown_ = true;
  return failures;
}

void TaskProcessor::noteRefusal(const BaseTask& task, int32_t code, int32_t failures) const {
  if (failures != 1 || !isServiceRefusal(code)) return;
  // The user learns which item the service turns down and why, once; the
  // tooltip keeps the code's text and the repeats stay information lines.
  std::string said = lastServiceRefusal();
  if (said.empty()) said = MovariAPIClient::getErrorDescription(code);
  VXLogError(kItemRefused, itemName(task), said, code);
}

void TaskProcessor::itemSucceeded(const BaseTask& task, bool kindAnswered) {
  // The service answers this kind again: the items it failed meanwhile
  // are tried now.
  const auto now = ctx_.clock.now();
  const RequestKind kind = ServiceBackoff::kindOf(task.taskType());
  if (kindAnswered || !waits_.kinds().holdsSendsOnly(kind)) {
    for (const auto& key : waits_.kinds().succeed(kind)) waits_.items().release(key, now);
  }
  if (!task.backOffKey().empty()) {
    waits_.items().succeed(task.backOffKey());
    waits_.forgetContinuation(task.backOffKey());
  }
  if (troubleShown_ && !hasItemsBackingOff()) {
    troubleShown_ = false;
    ctx_.logger.clearTooltip(kTooltipError);
  }
}

bool TaskProcessor::setAsideIfWaiting(const TaskPtr& task, bool& holdSends) {
  task->setBackOffKey(ItemBackoff::keyOf(*task));
  holdSends = false;
  switch (waits_.decide(*task, ctx_.clock.now())) {
    case TaskWaits::Verdict::Run:
      return false;
    case TaskWaits::Verdict::RunSendsHeld:
      holdSends = true;
      return false;
    case TaskWaits::Verdict::RunChanged:
      VXLogInfo(kItemChangedWhileWaiting, itemName(*task));
      return false;
    case TaskWaits::Verdict::ItemWaits:
      VXLogInfo(kItemSetAside, itemName(*task));
      break;
    case TaskWaits::Verdict::KindWaitsChanged:
      VXLogInfo(kItemChangedWhileKindWaits, itemName(*task));
      break;
    case TaskWaits::Verdict::KindWaits:
      break;
  }
  putAside(*task);
  taskQueue_.setAside(task);
  return true;
}

void TaskProcessor::putAside(BaseTask& task) {
  const auto kept = task.onPutAside();
  if (!kept) return;
  KeptTransfer look;
  look.targetUserID = task.targetUserID();
  look.upload = ServiceBackoff::kindOf(task.taskType()) == RequestKind::Upload;
  if (const QVFileInfo* f = ItemBackoff::transferredFile(task)) {
    look.version = f->fileVersion;
    look.size = f->fileSize;
    look.modifyTime = f->fileModifyTime;
  }
  keptTransfers_[*kept] = look;
}

void TaskProcessor::noteContinuations(const TaskList& tasks) {
  for (const auto& task : tasks) waits_.noteContinuation(ItemBackoff::keyOf(*task));
}

void TaskProcessor::todoStep() {
  if (stopFlag_) {
    reportStopped();
    return;
  }
  if (waitForRetiredRuns(true)) return;
  if (todoTasksTotalNum_ == 0) {
    todoTasksIndex_ = 0;
    todoTasksTotalNum_ = static_cast<int64_t>(taskQueue_.getTodoTasksCount());
    if (todoTasksTotalNum_ == 0) {  // nothing parked after all
      curSyncStatus_ = Idle;
      ctx_.db.commitDeferred();
      return;
    }
  } else if (todoTasksIndex_ >= todoTasksTotalNum_) {
    todoTasksIndex_ = 0;
    todoTasksTotalNum_ = 0;
    curSyncStatus_ = Idle;
    ctx_.db.commitDeferred();
    return;
  } else if (todoTasksIndex_ > 0 && otherWork_ && otherWork_()) {
    // A pull, a scan or new work waits: the retries of parked tasks never
    // hold it up. The pass goes on from here once nothing else waits.
    VXLogInfo("the retry of parked tasks gives way after %lld of %lld",
              static_cast<long long>(todoTasksIndex_), static_cast<long long>(todoTasksTotalNum_));
    todoPassCut_ = true;
    curSyncStatus_ = Idle;
    ctx_.db.commitDeferred();
    return;
  }
  ++todoTasksIndex_;
  TaskPtr task;
  if (taskQueue_.getTodoTask(task) != kQVSuccess) {
    VXLogError("the todo list ran out during a pass");
    todoTasksIndex_ = 0;
    todoTasksTotalNum_ = 0;
    curSyncStatus_ = Idle;
    ctx_.db.commitDeferred();
    return;
  }
  task->setBackOffKey(ItemBackoff::keyOf(*task));
  if (waits_.parkedWaits(*task, ctx_.clock.now())) {
    // Its turn in this pass is spent waiting.
    taskQueue_.retryTodoTask();
    postTodoStep();
    return;
  }
  if (!rootStillThere()) {
    taskQueue_.retryTodoTask();
    todoTasksIndex_ = 0;
    todoTasksTotalNum_ = 0;
    return;
  }
  dispatch(task, true, 0, ++nextRunId_);
}

}  // namespace vx
