/*
 * Keeps the engine's runnable and parked tasks in two deques and derives the user's status texts
 * from them. Callers read a head without removing it, run the task, then report the outcome
 * through a call that pops, rotates or cancels it. Changes that affect progress adjust the
 * finished count or the total first and refresh the tooltip last, because the tooltip is computed
 * from those two counters. Tasks joining a running batch have their store changes written before
 * they are listed.
 */
#include "sync/engine/SmartTaskQueue.h"

#include <algorithm>

#include "foundation/base/Log.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/base/QVLogger.h"
#include "foundation/store/DBAccessor.h"
#include "sync/engine/EngineTexts.h"

namespace vx {

SmartTaskQueue::SmartTaskQueue(DBAccessor& db, QVLogger& logger) : db_(db), logger_(logger) {}

int32_t SmartTaskQueue::getTask(TaskPtr& out) const {
  if (!tasks_.empty()) {
    out = tasks_.front();
    return kQVSuccess;
  }
  return todoTasks_.empty() ? kQVNothingToDo : kQVOnlyTodoTasksLeft;
}

int32_t SmartTaskQueue::getTodoTask(TaskPtr& out) const {
  if (todoTasks_.empty()) return kQVNothingToDo;
  out = todoTasks_.front();
  return kQVSuccess;
}

void SmartTaskQueue::addTasks(const TaskList& tasks, int32_t direction) {
  // Finished goes back to zero while the total is taken after the insert, so tasks left over from
  // before count as part of the new batch: 2 left plus 3 added gives 0 of 5. Unlike prependTasks
  // and appendTasks, this does not run preprocess.
  curFinishedTasksCount_ = 0;
  direction_ = direction;
  tasks_.insert(tasks_.end(), tasks.begin(), tasks.end());
  totalTasksCount_ = tasks_.size();
  refreshMainTooltip();
}

void SmartTaskQueue::addTodoTasks(const TaskList& tasks) {
  todoTasks_.insert(todoTasks_.end(), tasks.begin(), tasks.end());
  refreshWarningTooltip();
}

void SmartTaskQueue::addTodoTask(const TaskPtr& task) {
  // A null task is skipped because refreshWarningTooltip dereferences the head of this list.
  if (task) todoTasks_.push_back(task);
  refreshWarningTooltip();
}

void SmartTaskQueue::preprocess(const TaskList& tasks) {
  std::vector<SQLDict> dicts;
  for (const auto& t : tasks) {
    if (auto dict = t->preprocessTask()) dicts.push_back(std::move(*dict));
  }
  if (!dicts.empty()) db_.executeUpdateWithSQLDicts(dicts);
}

// With 3 tasks finished and 5 listed, appending 2 gives 3 + 7 = 10. Call it after the list has
// changed, and before the tooltip is refreshed.
void SmartTaskQueue::recountTotal() { totalTasksCount_ = curFinishedTasksCount_ + tasks_.size(); }

void SmartTaskQueue::prependTasks(const TaskList& tasks) {
  preprocess(tasks);
  tasks_.insert(tasks_.begin(), tasks.begin(), tasks.end());
  recountTotal();
  refreshMainTooltip();
}

void SmartTaskQueue::appendTasks(const TaskList& tasks) {
  preprocess(tasks);
  tasks_.insert(tasks_.end(), tasks.begin(), tasks.end());
  recountTotal();
  refreshMainTooltip();
}

void SmartTaskQueue::popTopTask() {
  if (tasks_.empty()) {
    VXLogError("no normal task to remove");
    return;
  }
  tasks_.pop_front();
  // Any task popped here breaks the run, so only cancellations with no such pop between them add
  // up to the limit.
  continuousCanceledTasksCount_ = 0;
  ++curFinishedTasksCount_;
  refreshMainTooltip();
}

bool SmartTaskQueue::setAside(const TaskPtr& task) {
  auto it = std::find(tasks_.begin(), tasks_.end(), task);
  if (it == tasks_.end()) return false;
  tasks_.erase(it);
  ++curFinishedTasksCount_;
  refreshMainTooltip();
  return true;
}

int32_t SmartTaskQueue::cancelCurrentTask() {
  if (tasks_.empty()) {
    VXLogError("no normal task to cancel");
    return kQVTaskCancelled;
  }
  tasks_.pop_front();
  ++continuousCanceledTasksCount_;
  ++curFinishedTasksCount_;
  refreshMainTooltip();
  // The first five cancellations in a row return here; the sixth falls through and drops
  // everything.
  if (continuousCanceledTasksCount_ < kMaxContinuousCancels) return kQVTaskCancelled;

  tasks_.clear();
  todoTasks_.clear();
  // Without this reset, the first cancellation of the next batch would reach the limit again.
  continuousCanceledTasksCount_ = 0;
  // Nothing of the batch is left: the progress text goes.
  recountTotal();
  refreshMainTooltip();
  refreshWarningTooltip();
  return kQVTooManyCancels;
}

void SmartTaskQueue::popTopTodoTask() {
  if (todoTasks_.empty()) {
    VXLogError("no todo task to remove");
    return;
  }
  todoTasks_.pop_front();
  refreshWarningTooltip();
}

void SmartTaskQueue::cancelCurrentTodoTask() {
  if (todoTasks_.empty()) {
    VXLogError("no todo task to cancel");
    return;
  }
  todoTasks_.pop_front();
  refreshWarningTooltip();
}

void SmartTaskQueue::retryTodoTask() {
  if (todoTasks_.empty()) {
    VXLogError("no todo task to move");
    return;
  }
  // The push comes first, while the head still exists; popping then removes the emptied slot. A
  // single task ends up where it was.
  todoTasks_.push_back(std::move(todoTasks_.front()));
  todoTasks_.pop_front();
}

void SmartTaskQueue::retryTask() {
  if (tasks_.empty()) {
    VXLogError("no normal task to move");
    return;
  }
  tasks_.push_back(std::move(tasks_.front()));
  tasks_.pop_front();
}

void SmartTaskQueue::clearNormalTasks() { tasks_.clear(); }

void SmartTaskQueue::clearAll() {
  VXLogDebug("clear all");
  tasks_.clear();
  todoTasks_.clear();
  continuousCanceledTasksCount_ = 0;
  totalTasksCount_ = 0;
}

TaskPtr SmartTaskQueue::getCurrentTaskInfo() const {
  return tasks_.empty() ? nullptr : tasks_.front();
}

TaskPtr SmartTaskQueue::taskAt(size_t index) const {
  return index < tasks_.size() ? tasks_[index] : nullptr;
}

bool SmartTaskQueue::moveToHead(const TaskPtr& task) {
  auto it = std::find(tasks_.begin(), tasks_.end(), task);
  if (it == tasks_.end()) return false;
  // Rotating just this range moves one task and shifts those before it back by one: for A, B, C,
  // D, moving C gives C, A, B, D.
  if (it != tasks_.begin()) std::rotate(tasks_.begin(), it, it + 1);
  return true;
}

void SmartTaskQueue::refreshMainTooltip() {
  // Equal counters mean no task of the batch is outstanding, which includes a batch started with
  // no tasks (0 and 0).
  if (totalTasksCount_ == curFinishedTasksCount_) {
    logger_.clearTooltip(kTooltipMain);
    logger_.clearTooltip(kTooltipProgress);
    return;
  }
  logger_.setTooltip(kTooltipMain,
                     direction_ == 0 ? kProcessUpTasksTooltip : kProcessDownTasksTooltip,
                     totalTasksCount_, curFinishedTasksCount_);
}

void SmartTaskQueue::refreshWarningTooltip() {
  if (todoTasks_.empty()) {
    logger_.clearTooltip(kTooltipWarning);
    return;
  }
  // The text follows the head, so removing a parked task shows the next one's reason.
  logger_.setTooltipText(kTooltipWarning, todoTasks_.front()->getTodoTaskDescription());
}

}  // namespace vx
