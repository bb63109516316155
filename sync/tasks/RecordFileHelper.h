// The five most recently synchronised paths of the signed-in user, newest
// first, no two equal; kept in the store's user row as one newline-joined
// text so the list survives restarts.
//
// Threading: saveRecentlyFile() runs on the sync manager's queue (task
// successes), loadRecentlyFiles() on the UI thread; a lock guards the list
// and readers get a complete copy.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace vx {

class DBAccessor;

class RecordFileHelper {
 public:
  explicit RecordFileHelper(DBAccessor& db);

  // Remembers the root folder and reloads the list from the store.
  void initWith(const std::string& rootPath);
  // Replaces `out` with the recent paths, newest first.
  void loadRecentlyFiles(std::vector<std::string>& out) const;
  // Puts `path` first (dropping an equal entry, keeping at most five) and
  // stores the list; a store failure is logged and otherwise ignored.
  void saveRecentlyFile(const std::string& path);

 private:
  DBAccessor& db_;
  mutable std::mutex mutex_;
  std::string rootPath_;
  std::vector<std::string> recentlyFiles_;
};

}  // namespace vx
