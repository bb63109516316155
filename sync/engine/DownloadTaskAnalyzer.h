// Turns the difference between a service listing of one space (paths
// already completed) and the store's records of that space into download
// tasks, and puts them into an order in which each can run: a folder is
// put in place before what goes into it, what is inside a folder is removed
// before the folder, and a path is vacated before it is reused. A
// dependency cycle (two names swapped, three rotated) is cut, never
// refused: the task at which the cycle is met runs first and relies on its
// own failure handling (moves and renames break down into deletions that
// keep the content in the cache, then downloads that take it back).
//
// Records are matched by identifier only; a store record that is not
// synchronised (pending, parked, in transfer) gets no task, and the
// server's record of the same identifier is not added either.
//
// Threading: runs on the sync manager's queue; the only state is the
// "a move or rename also carried new content" flag, read and cleared by
// isAnyTaskUnfinished() (atomic, so a stray reader elsewhere is harmless).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/records/QVDirInfo.h"
#include "foundation/records/QVFileInfo.h"
#include "sync/tasks/BaseTask.h"

namespace vx {

class DownloadTaskAnalyzer {
 public:
  // Sorts the four lists by identifier in place and fills `tasks` with the
  // ordered tasks; leaves `tasks` untouched when there is nothing to do.
  static void getTask(SyncContext& ctx, int64_t targetUserID, std::vector<QVDirInfo>& svrFolders,
                      std::vector<QVFileInfo>& svrFiles, std::vector<QVDirInfo>& dbFolders,
                      std::vector<QVFileInfo>& dbFiles, TaskList& tasks);

  // True once after a file comparison found a move or rename that also has
  // a new version (the caller then pulls again to fetch the content).
  static bool isAnyTaskUnfinished();

  static void getFolderTask(SyncContext& ctx, int64_t userID, std::vector<QVDirInfo>& dbFolders,
                            std::vector<QVDirInfo>& svrFolders, TaskList& folderTasks);
  static void getFileTask(SyncContext& ctx, int64_t userID, std::vector<QVFileInfo>& dbFiles,
                          std::vector<QVFileInfo>& svrFiles, TaskList& fileTasks);

  // Orders `tasks` into `orderedTasks` (appended), each task exactly once.
  static void analyze(const TaskList& tasks, TaskList& orderedTasks);

  // True when `path` begins with `otherPath` (a plain text prefix test).
  static bool dependOn(const std::string& path, const std::string& otherPath);

  // Depth-first order over the dependency lists (one per task: the indices
  // it waits for). Appends task indices in running order to `topOrder` and
  // the indices at which a cycle was cut to `breakDown`. Iterative, so a
  // chain of any depth is fine.
  static bool analyzeDependency(const std::vector<std::vector<size_t>>& depMap,
                                std::vector<size_t>& topOrder, std::vector<size_t>& breakDown);
};

}  // namespace vx
