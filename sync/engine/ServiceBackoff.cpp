/*
 * Keeps one Wait per kind of request: fail() starts or lengthens it, isWaiting() notes what the
 * tasks set aside are owed, and takeDue() hands that out. The end of a wait does not reset its
 * failure count; only succeed() does, so the next failure brings a longer wait.
 */
#include "sync/engine/ServiceBackoff.h"

#include <algorithm>

#include "sync/engine/ItemBackoff.h"
#include "sync/tasks/BaseTask.h"

namespace vx {

RequestKind ServiceBackoff::kindOf(int32_t taskType) {
  switch (taskType) {
    case kUpAddFileTask:
    case kUpModifyFileTask:
      return RequestKind::Upload;
    case kDownAddFileTask:
    case kDownModifyFileTask:
      return RequestKind::Download;
    case kDownDelFileTask:
    case kDownMoveFileTask:
    case kDownRenameFileTask:
    case kDownMoveDirTask:
    case kDownRenameDirTask:
      return RequestKind::None;
    // A type not listed above is held by Command waits, so a task that asks the service nothing
    // must be listed under None.
    default:
      return RequestKind::Command;
  }
}

bool ServiceBackoff::fail(RequestKind kind, const std::string& key, TimePoint now, bool refusal) {
  if (kind == RequestKind::None) return false;
  Wait& w = waitOf(kind);
  w.trouble = w.trouble || !refusal;
  // Keyed by item, so an item failing twice still counts once and cannot make the kind wait alone.
  if (!key.empty()) w.failedItems[ItemBackoff::itemOf(key)] = key;
  if (w.failedItems.size() < 2) return false;
  // A failure of a try made while the kind waited (a run that started
  // before the wait) belongs to that wait.
  if (w.failures > 0 && now < w.notBefore) return true;
  ++w.failures;
  w.notBefore = now + ItemBackoff::delayAfter(w.failures);
  return true;
}

std::vector<std::string> ServiceBackoff::succeed(RequestKind kind) {
  Wait& w = waitOf(kind);
  w.trouble = false;
  if (w.failedItems.empty()) return {};
  std::vector<std::string> handedBack;
  if (w.failures > 0) {
    for (const auto& [item, key] : w.failedItems) handedBack.push_back(key);
  }
  w.failedItems.clear();
  // owedSides stays set: with failures at 0, takeDue() hands it out without waiting for the old
  // end time.
  w.failures = 0;
  w.notBefore = TimePoint{};
  return handedBack;
}

bool ServiceBackoff::isWaiting(RequestKind kind, TimePoint now, uint8_t passSides) {
  Wait& w = waitOf(kind);
  if (w.failures == 0 || now >= w.notBefore) return false;
  w.owedSides |= passSides;
  return true;
}

bool ServiceBackoff::inTrouble(RequestKind kind) const { return waitOf(kind).failures > 0; }

bool ServiceBackoff::holdsSendsOnly(RequestKind kind) const {
  return kind == RequestKind::Upload && !waitOf(kind).trouble;
}

ServiceBackoff::TimePoint ServiceBackoff::waitEnds(RequestKind kind) const {
  return waitOf(kind).notBefore;
}

uint8_t ServiceBackoff::takeDue(TimePoint now) {
  uint8_t due = 0;
  for (Wait& w : waits_) {
    if (w.owedSides == 0 || (w.failures > 0 && now < w.notBefore)) continue;
    due |= w.owedSides;
    w.owedSides = 0;
  }
  return due;
}

bool ServiceBackoff::hasPending(TimePoint now) const {
  return std::any_of(waits_.begin(), waits_.end(), [now](const Wait& w) {
    // A kind whose wait ran out with nothing owed is not pending, though inTrouble() still holds
    // for it.
    return w.owedSides != 0 || (w.failures > 0 && now < w.notBefore);
  });
}

}  // namespace vx
