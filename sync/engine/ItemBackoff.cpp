/*
 * Decides how long a failed task's item waits before it is tried again, and which sides need a
 * pass once it is due. keyOf() names the item and its current look, fail() starts or lengthens the
 * wait under that key, and isWaiting() tells whether to hold the task back. takeDue() hands out
 * each owed pass once and drops old entries; succeed() ends the wait at once.
 */
#include "sync/engine/ItemBackoff.h"

#include <algorithm>

#include "sync/tasks/DownAddFileTask.h"
#include "sync/tasks/DownModifyFileTask.h"
#include "sync/tasks/UpModifyFileTask.h"

namespace vx {

namespace {

// Items whose last failure lies this far back are forgotten: nothing made
// them again since, so they were resolved some other way.
constexpr std::chrono::minutes kForgetAfter{10};

}  // namespace

// For the transfer tasks this is the file as it will be after the transfer, so a newer version
// gives another key.
const QVFileInfo* ItemBackoff::transferredFile(const BaseTask& task) {
  if (const auto* t = dynamic_cast<const DownAddFileTask*>(&task)) return &t->fileInfo();
  if (const auto* t = dynamic_cast<const DownModifyFileTask*>(&task)) return &t->newFileInfo();
  if (const auto* t = dynamic_cast<const UpModifyFileTask*>(&task)) return &t->theNewFileInfo();
  return task.getFileInfo();
}

// Cuts out the second line, which holds the look, and keeps the paths after it:
// "1:7:f:/x\n3:10:99:ab\n+/x" becomes "1:7:f:/x\n+/x". A key without a file or folder part has no
// look and comes back whole.
std::string ItemBackoff::itemOf(const std::string& key) {
  const size_t first = key.find('\n');
  if (first == std::string::npos) return key;
  const std::string head = key.substr(0, first);
  if (head.find(":f:") == std::string::npos && head.find(":d:") == std::string::npos) return key;
  const size_t second = key.find('\n', first + 1);
  return second == std::string::npos ? head : head + key.substr(second);
}

std::string ItemBackoff::keyOf(const BaseTask& task) {
  std::string key = std::to_string(task.taskType()) + ":" + std::to_string(task.targetUserID());
  // Identifiers are left out: a new task for the same item gets a new
  // temporary one. What the item looked like is in: a change is a new item.
  if (const QVFileInfo* f = transferredFile(task)) {
    key += ":f:" + f->fileAbsPath + "\n" + std::to_string(f->fileVersion) + ":" +
           std::to_string(f->fileSize) + ":" + std::to_string(f->fileModifyTime) + ":" + f->fileMD5;
  } else if (const QVDirInfo* d = task.getDirInfo()) {
    key += ":d:" + d->dirAbsPath + "\n" + std::to_string(d->dirCreateTime);
  }
  const auto added = task.getAddPartPath();
  const auto removed = task.getRemovePartPath();
  if (added) key += "\n+" + *added;
  if (removed) key += "\n-" + *removed;
  // With nothing to tell the item by, the key is empty, and fail() records no wait for it.
  if (!transferredFile(task) && !task.getDirInfo() && !added && !removed) return {};
  return key;
}

// Relies on the numeric order of the task types, tested from the highest bound down; a new type
// gets its side from its number.
uint8_t ItemBackoff::passSidesOf(int32_t taskType) {
  if (taskType >= kDownAddGroupTask) return kPassGroups;
  if (taskType >= kDownDelFileTask) return kPassServer;
  return kPassLocal;
}

std::chrono::milliseconds ItemBackoff::delayAfter(int32_t failures) {
  return delayAfter(failures, Pace{});
}

std::chrono::milliseconds ItemBackoff::delayAfter(int32_t failures, Pace pace) {
  if (failures <= 0) return std::chrono::milliseconds(0);
  auto delay = pace.first;
  // Stops doubling once the longest wait is reached, so a high failure count cannot overflow. With
  // 10 s first and 60 s longest, failures 1 to 4 give 10, 20, 40 and 60 s.
  for (int32_t i = 1; i < failures && delay < pace.longest; ++i) delay *= 2;
  return std::min(delay, pace.longest);
}

int32_t ItemBackoff::fail(const std::string& key, TimePoint now, bool firstIsFree,
                          uint8_t passSides, Pace pace) {
  if (key.empty()) return 1;
  Entry& e = entries_[key];
  ++e.failures;
  // A free first failure gets a zero wait and is due at once; the second then waits pace.first.
  e.wait = delayAfter(firstIsFree ? e.failures - 1 : e.failures, pace);
  e.notBefore = now + e.wait;
  e.passSides = passSides;
  e.owedPass = true;
  return e.failures;
}

void ItemBackoff::succeed(const std::string& key) { entries_.erase(key); }

bool ItemBackoff::takeChange(const std::string& key) {
  const std::string item = itemOf(key);
  // No look in the key, so no change can be told.
  if (item == key) return false;
  // Every look of the item starts with the same first line (kind, space,
  // path): they lie side by side in the map.
  const std::string head = key.substr(0, key.find('\n') + 1);
  bool changed = false;
  for (auto it = entries_.lower_bound(head); it != entries_.end() && it->first.starts_with(head);) {
    // The same first line may still belong to a task with other added or removed paths, so the
    // whole item is compared. The entry of the current look stays.
    if (it->first != key && itemOf(it->first) == item) {
      it = entries_.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  return changed;
}

// Makes the item due now and restarts its count, so the next failure waits as a first one does.
void ItemBackoff::release(const std::string& key, TimePoint now) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  it->second.failures = 0;
  it->second.wait = std::chrono::milliseconds(0);
  it->second.notBefore = now;
  it->second.owedPass = true;
}

void ItemBackoff::holdUntil(const std::string& key, TimePoint until) {
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second.notBefore >= until) return;
  // The wait grows by the same amount as the due time, because takeDue() measures its margin
  // against it. A hold is only ever lengthened here.
  it->second.wait +=
      std::chrono::duration_cast<std::chrono::milliseconds>(until - it->second.notBefore);
  it->second.notBefore = until;
}

bool ItemBackoff::isWaiting(const std::string& key, TimePoint now) {
  auto it = entries_.find(key);
  if (it == entries_.end() || now >= it->second.notBefore) return false;
  // The caller's task does not run now, so another pass is owed when the wait ends.
  it->second.owedPass = true;
  return true;
}

uint8_t ItemBackoff::takeDue(TimePoint now) {
  const bool anyDue = std::any_of(entries_.begin(), entries_.end(), [now](const auto& entry) {
    return entry.second.owedPass && now >= entry.second.notBefore;
  });
  uint8_t due = 0;
  for (auto it = entries_.begin(); it != entries_.end();) {
    Entry& e = it->second;
    // Those due within an eighth of their wait come along: the items that
    // failed together stay together.
    if (anyDue && e.owedPass && e.notBefore - now <= e.wait / 8) {
      // Ends the wait of an entry taken early, or isWaiting() would hold it back in the very pass
      // it was taken for.
      e.notBefore = std::min(e.notBefore, now);
      e.owedPass = false;
      due |= e.passSides;
    }
    // The age counts from the end of the wait, and an entry still owed a pass is kept however old
    // it is.
    if (!e.owedPass && now - e.notBefore > kForgetAfter) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  return due;
}

// Also true while the owed entries are still waiting; those already handed out by takeDue() do not
// count.
bool ItemBackoff::hasPending() const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [](const auto& entry) { return entry.second.owedPass; });
}

}  // namespace vx
