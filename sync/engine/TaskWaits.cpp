#include "sync/engine/TaskWaits.h"

namespace vx {

TaskWaits::Verdict TaskWaits::decide(const BaseTask& task, TimePoint now) {
  const std::string& key = task.backOffKey();
  const bool changed = continuationKeys_.count(key) == 0 && items_.takeChange(key);
  if (items_.isWaiting(key, now)) return Verdict::ItemWaits;
  // A change does not go round the kind's wait: the kind's next try takes
  // it, so the edits of many files never add requests to a failing service.
  const RequestKind kind = ServiceBackoff::kindOf(task.taskType());
  if (kinds_.isWaiting(kind, now, ItemBackoff::passSidesOf(task.taskType()))) {
    if (kinds_.holdsSendsOnly(kind) && continuationKeys_.count(key) == 0) {
      return Verdict::RunSendsHeld;
    }
    return changed ? Verdict::KindWaitsChanged : Verdict::KindWaits;
  }
  return changed ? Verdict::RunChanged : Verdict::Run;
}

bool TaskWaits::parkedWaits(const BaseTask& task, TimePoint now) {
  if (task.backOffFailures() > 0 && now < task.retryNotBefore()) return true;
  return kinds_.isWaiting(ServiceBackoff::kindOf(task.taskType()), now, 0);
}

void TaskWaits::noteContinuation(const std::string& key) {
  if (!key.empty()) continuationKeys_.insert(key);
}

}  // namespace vx
