// The task processor's two ordered task lists: the normal list (run from its
// head, in order) and the todo list (parked tasks waiting for a retry). It
// commits the store changes of tasks that join the normal list in the middle
// of a batch, counts consecutive cancellations and gives up after six, and
// keeps two status tooltip slots current: the main slot shows the batch's
// progress, the warning slot why the first parked task waits.
//
// The batch total counts every task the batch has had: the tasks that have
// left the normal list plus those still in it. It is recounted whenever the
// normal list grows or is emptied inside a batch, so the progress text is
// cleared exactly when the batch's last task leaves the list.
//
// Threading: no lock. Every call runs on the sync manager's queue (or, at
// engine start, on the starting thread before any check runs). The queue
// owns the tasks it lists.
//
// Calls that take the head of an empty list (popTopTask, cancelCurrentTask,
// retryTask, popTopTodoTask, cancelCurrentTodoTask, retryTodoTask) are
// calling-order errors of the engine: they log and change nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "sync/tasks/BaseTask.h"

namespace vx {

class DBAccessor;
class QVLogger;

// Cancellations in a row after which the queue gives up (-32).
inline constexpr int64_t kMaxContinuousCancels = 6;

class SmartTaskQueue {
 public:
  SmartTaskQueue(DBAccessor& db, QVLogger& logger);
  SmartTaskQueue(const SmartTaskQueue&) = delete;
  SmartTaskQueue& operator=(const SmartTaskQueue&) = delete;

  // The head of the normal list and 0; -18 when only the todo list holds
  // tasks; -1 when both are empty. Nothing changes.
  [[nodiscard]] int32_t getTask(TaskPtr& out) const;
  // The head of the todo list and 0, or -1 when it is empty.
  [[nodiscard]] int32_t getTodoTask(TaskPtr& out) const;

  // Starts a batch (direction 0 upload, 1 download): appends the tasks,
  // total := length of the normal list, finished := 0; main tooltip.
  void addTasks(const TaskList& tasks, int32_t direction);
  // Parks tasks at the end of the todo list; warning tooltip.
  void addTodoTasks(const TaskList& tasks);
  void addTodoTask(const TaskPtr& task);
  // Preprocess the tasks (one store transaction for their changes, none
  // when no task has one), then put them before (prepend) or after (append)
  // the normal list, keeping their order; total recounted; main tooltip.
  void prependTasks(const TaskList& tasks);
  void appendTasks(const TaskList& tasks);

  // Removes the head of the normal list as finished (done, parked, broken
  // down or dropped): cancel count 0, finished + 1; main tooltip.
  void popTopTask();
  // Removes the head as cancelled: cancel count + 1, finished + 1. At six
  // in a row both lists are emptied and -32 returned; otherwise -4.
  [[nodiscard]] int32_t cancelCurrentTask();
  // Removes `task` from the normal list as set aside (an item that waits
  // after failing): finished + 1, the cancel count unchanged; main tooltip.
  // False when it is not listed.
  bool setAside(const TaskPtr& task);
  // Remove the head of the todo list; warning tooltip.
  void popTopTodoTask();
  void cancelCurrentTodoTask();
  // Moves the head of the todo list to its end (warning tooltip unchanged).
  void retryTodoTask();
  // Moves the head of the normal list to its end.
  void retryTask();

  void clearNormalTasks();
  // Empties both lists; cancel count and total 0 (finished and direction
  // stay until the next batch). The tooltips are left as they are.
  void clearAll();

  size_t getTodoTasksCount() const { return todoTasks_.size(); }
  size_t getTasksCount() const { return tasks_.size(); }
  // The head of the normal list, or null.
  TaskPtr getCurrentTaskInfo() const;
  // The task at `index` of the normal list (0 is the head), or null.
  TaskPtr taskAt(size_t index) const;
  // Moves `task` from its place in the normal list to the head, keeping the
  // order of the rest; false (nothing changed) when it is not listed. The
  // processor calls it before handling a result of a task that ran beside
  // others, so the head is always the task whose result is handled.
  bool moveToHead(const TaskPtr& task);

  void refreshMainTooltip();
  void refreshWarningTooltip();

  int32_t direction() const { return direction_; }
  uint64_t totalTasksCount() const { return totalTasksCount_; }
  uint64_t curFinishedTasksCount() const { return curFinishedTasksCount_; }
  int64_t continuousCanceledTasksCount() const { return continuousCanceledTasksCount_; }

 private:
  // Runs the store changes of `tasks` (preprocessTask, in order) in one
  // transaction; none when no task returns one.
  void preprocess(const TaskList& tasks);
  void recountTotal();

  DBAccessor& db_;
  QVLogger& logger_;
  int32_t direction_ = 0;
  std::deque<TaskPtr> tasks_;
  std::deque<TaskPtr> todoTasks_;
  int64_t continuousCanceledTasksCount_ = 0;
  uint64_t totalTasksCount_ = 0;
  uint64_t curFinishedTasksCount_ = 0;
};

}  // namespace vx
