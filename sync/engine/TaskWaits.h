// Whether a task waits now: the one place where an item's own wait, its
// kind's wait and a change of the item are weighed against each other. The
// task processor asks before it runs a task and does what it is told.
//
// For a task of the normal list, in this order:
//   1. A change of its item (a look other than the one that failed: an edit
//      here, a new version on the service) ends the item's own wait: the
//      waits of its older looks are forgotten. A task that goes on with a
//      kept or broken transfer (noteContinuation()) is no change.
//   2. An item that still waits after failing under this very look is set
//      aside.
//   3. While its kind waits (the service fails many items of that kind),
//      the task is set aside, changed or not. A changed item goes with the
//      pass that the end of the kind's wait brings, where the kind's tasks
//      run one at a time until one goes through: however many files
//      change, a failing service is asked once per wait step. A wait that
//      holds only the chunk sends of uploads (ServiceBackoff::
//      holdsSendsOnly()) lets an upload run up to its first chunk (a new
//      file is announced) with its sends held; one that goes on with a
//      kept transfer has nothing before its chunks and is set aside.
//   4. Otherwise it runs. A changed item whose kind is not waiting is
//      therefore tried at once.
// A parked (todo) task waits while its own parked back-off runs or while
// its kind waits.
//
// The failures and successes that set these waits are recorded through
// items() and kinds().
//
// Threading: not thread-safe; the task processor keeps it on the sync
// manager's queue. In memory only: a restart of the program starts afresh.
#pragma once

#include <chrono>
#include <set>
#include <string>

#include "sync/engine/ItemBackoff.h"
#include "sync/engine/ServiceBackoff.h"
#include "sync/tasks/BaseTask.h"

namespace vx {

class TaskWaits {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  enum class Verdict {
    Run,               // runs now
    RunChanged,        // runs now: its item changed since it failed
    ItemWaits,         // set aside: its item waits after failing
    KindWaits,         // set aside: its kind waits
    KindWaitsChanged,  // set aside: its kind waits; the change goes with its next try
    RunSendsHeld,      // runs now up to its first chunk: its kind's sends wait
  };

  // The verdict for a task of the normal list whose backOffKey() is set.
  // A task set aside is owed a pass by the looks that make it again.
  Verdict decide(const BaseTask& task, TimePoint now);
  // Does a parked task whose backOffKey() is set wait now?
  bool parkedWaits(const BaseTask& task, TimePoint now);
  static bool setsAside(Verdict v) {
    return v != Verdict::Run && v != Verdict::RunChanged && v != Verdict::RunSendsHeld;
  }

  // `key` names a task that goes on with a kept or broken transfer: its look
  // differs from the first try's, but its item did not change.
  void noteContinuation(const std::string& key);
  // `key` went through.
  void forgetContinuation(const std::string& key) { continuationKeys_.erase(key); }

  ItemBackoff& items() { return items_; }
  const ItemBackoff& items() const { return items_; }
  ServiceBackoff& kinds() { return kinds_; }
  const ServiceBackoff& kinds() const { return kinds_; }

 private:
  ItemBackoff items_;
  ServiceBackoff kinds_;
  std::set<std::string> continuationKeys_;
};

}  // namespace vx
