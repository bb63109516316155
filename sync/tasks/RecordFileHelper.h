// The five most recently synchronised paths of the signed-in user, newest
// first, no two equal; kept in the store's user row as one newline-joined
// text so the list survives restarts.
//
// Threading: saveRecentlyFile() runs on the sync manager's queue (task
// successes), loadRecentlyFiles() on the UI thread, initWith() where the
// engine starts; one lock guards the list, and readers get a complete copy
// (never a list halfway through an update).
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace vx {

class DBAccessor;

// Most entries the list keeps.
inline constexpr size_t kRecentFilesLimit = 5;

class RecordFileHelper {
 public:
  explicit RecordFileHelper(DBAccessor& db);

  // Remembers the root folder and reloads the list from the store (none
  // stored: empty). Empty lines, repeats and entries past the fifth of a
  // damaged stored text are dropped.
  void initWith(const std::string& rootPath);
  // Replaces `out` with the recent paths, newest first.
  void loadRecentlyFiles(std::vector<std::string>& out) const;
  // Puts `path` first (dropping an equal entry, keeping at most five) and
  // stores the list; a store failure is logged and otherwise ignored. An
  // empty path, or one holding a newline (the stored separator), is ignored.
  void saveRecentlyFile(const std::string& path);

  std::string rootPath() const;

 private:
  DBAccessor& db_;
  mutable std::mutex mutex_;
  std::string rootPath_;
  std::vector<std::string> recentlyFiles_;
};

}  // namespace vx
