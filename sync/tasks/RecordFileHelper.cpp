#include "sync/tasks/RecordFileHelper.h"

#include <algorithm>

#include "foundation/base/Log.h"
#include "foundation/store/DBAccessor.h"

namespace vx {

RecordFileHelper::RecordFileHelper(DBAccessor& db) : db_(db) {}

void RecordFileHelper::initWith(const std::string& rootPath) {
  std::vector<std::string> stored;
  // -63 (no user row) leaves the list empty, like a user who never had one.
  (void)db_.getRecentlyFiles(stored);
  std::vector<std::string> list;
  for (auto& p : stored) {
    if (p.empty() || std::find(list.begin(), list.end(), p) != list.end()) continue;
    if (list.size() == kRecentFilesLimit) break;
    list.push_back(std::move(p));
  }
  std::lock_guard lock(mutex_);
  rootPath_ = rootPath;
  recentlyFiles_ = std::move(list);
}

void RecordFileHelper::loadRecentlyFiles(std::vector<std::string>& out) const {
  std::lock_guard lock(mutex_);
  out = recentlyFiles_;
}

std::string RecordFileHelper::rootPath() const {
  std::lock_guard lock(mutex_);
  return rootPath_;
}

void RecordFileHelper::saveRecentlyFile(const std::string& path) {
  // The stored form separates entries by newlines: a path holding one
  // could not be read back as itself.
  if (path.empty() || path.find('\n') != std::string::npos) return;
  // The store write stays under the lock so that two saves reach the store
  // in the order their lists were built.
  std::lock_guard lock(mutex_);
  std::erase(recentlyFiles_, path);
  while (recentlyFiles_.size() >= kRecentFilesLimit) recentlyFiles_.pop_back();
  recentlyFiles_.insert(recentlyFiles_.begin(), path);
  std::string joined;
  for (const auto& p : recentlyFiles_) {
    if (!joined.empty()) joined += '\n';
    joined += p;
  }
  // Deferred: the list is a convenience, so a crash may lose its latest
  // entries, but a commit for every finished file would slow a large sync.
  if (db_.setRecentlyFiles(joined, StoreWrite::Deferred) != kQVSuccess) {
    VXLogError("recent files not stored");
  }
}

}  // namespace vx
