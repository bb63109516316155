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

// The file a transfer brings to the other side, as it is now: the version
// for a download, the local size and times for an upload.
const QVFileInfo* transferredFile(const BaseTask& task) {
  if (const auto* t = dynamic_cast<const DownAddFileTask*>(&task)) return &t->fileInfo();
  if (const auto* t = dynamic_cast<const DownModifyFileTask*>(&task)) return &t->newFileInfo();
  if (const auto* t = dynamic_cast<const UpModifyFileTask*>(&task)) return &t->theNewFileInfo();
  return task.getFileInfo();
}

}  // namespace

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
  if (!transferredFile(task) && !task.getDirInfo() && !added && !removed) return {};
  return key;
}

std::chrono::milliseconds ItemBackoff::delayAfter(int32_t failures) {
  if (failures <= 0) return std::chrono::milliseconds(0);
  auto delay = kFirstItemBackoff;
  for (int32_t i = 1; i < failures && delay < kMaxItemBackoff; ++i) delay *= 2;
  return std::min(delay, kMaxItemBackoff);
}

int32_t ItemBackoff::fail(const std::string& key, TimePoint now, bool firstIsFree) {
  if (key.empty()) return 1;
  Entry& e = entries_[key];
  ++e.failures;
  e.notBefore = now + delayAfter(firstIsFree ? e.failures - 1 : e.failures);
  e.owedPass = true;
  return e.failures;
}

void ItemBackoff::succeed(const std::string& key) { entries_.erase(key); }

bool ItemBackoff::isWaiting(const std::string& key, TimePoint now) {
  auto it = entries_.find(key);
  if (it == entries_.end() || now >= it->second.notBefore) return false;
  it->second.owedPass = true;
  return true;
}

bool ItemBackoff::takeDue(TimePoint now) {
  bool due = false;
  for (auto it = entries_.begin(); it != entries_.end();) {
    Entry& e = it->second;
    if (e.owedPass && now >= e.notBefore) {
      e.owedPass = false;
      due = true;
    }
    if (!e.owedPass && now - e.notBefore > kForgetAfter) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  return due;
}

bool ItemBackoff::hasPending() const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [](const auto& entry) { return entry.second.owedPass; });
}

}  // namespace vx
