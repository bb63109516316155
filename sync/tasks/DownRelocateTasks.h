// Moves and renames that the service reports for synchronised items, applied
// to the root folder: DownMoveFileTask (14), DownRenameFileTask (15),
// DownMoveDirTask (17), DownRenameDirTask (18).
//
// Each moves the local item with a rename that never replaces what stands
// at the new path (renameat2 with RENAME_NOREPLACE relative to checked
// parents; copy and unlink across file systems) and then rewrites the store
// record. A folder above either path that the user renamed or moved
// meanwhile is followed by its identity (FollowedFolders.h): the item is
// moved where that folder stands now, and the old folder is never made
// again for it. When the local operation fails (source missing, target taken,
// parent missing, access refused) the task reports -19 and leaves the store
// alone; its break-down replaces it by deletions of the old items (which keep
// unchanged content in the dated cache) run first and downloads of the new
// ones run last (which take that content back from the cache and keep
// anything in their way as a conflict copy). So a swap or rotation of names
// on the service loses no local content.
//
// Threading: processTask (synchronous) and breakDown on the task processor
// queue; preprocessTask gives nothing.
#pragma once

#include "sync/tasks/BaseTask.h"

namespace vx {

class DownRelocateFileTask : public BaseTask {
 public:
  void onStart() override;
  void processTask(TaskCompletion done) override;
  void onSucceed() override;
  int32_t breakDown(TaskList& tasksFirst, TaskList& tasksForAppending) override;
  std::optional<std::string> getAddPartPath() const override { return newFileInfo_.fileAbsPath; }
  std::optional<std::string> getRemovePartPath() const override { return oldFileInfo_.fileAbsPath; }

  const QVFileInfo& oldFileInfo() const { return oldFileInfo_; }
  const QVFileInfo& newFileInfo() const { return newFileInfo_; }

 protected:
  DownRelocateFileTask(SyncContext& ctx, int32_t type, int64_t userID, QVFileInfo oldFileInfo,
                       QVFileInfo newFileInfo);

  QVFileInfo oldFileInfo_;
  QVFileInfo newFileInfo_;
};

class DownMoveFileTask final : public DownRelocateFileTask {
 public:
  DownMoveFileTask(SyncContext& ctx, int64_t userID, QVFileInfo fileInfo, QVFileInfo newFileInfo);
};

class DownRenameFileTask final : public DownRelocateFileTask {
 public:
  DownRenameFileTask(SyncContext& ctx, int64_t userID, QVFileInfo fileInfo, QVFileInfo newFileInfo);
};

class DownRelocateDirTask : public BaseTask {
 public:
  void onStart() override;
  void processTask(TaskCompletion done) override;
  void onSucceed() override;
  int32_t breakDown(TaskList& tasksFirst, TaskList& tasksForAppending) override;
  std::optional<std::string> getAddPartPath() const override { return newDirInfo_.dirAbsPath; }
  std::optional<std::string> getRemovePartPath() const override { return oldDirInfo_.dirAbsPath; }

  const QVDirInfo& oldDirInfo() const { return oldDirInfo_; }
  const QVDirInfo& newDirInfo() const { return newDirInfo_; }

 protected:
  DownRelocateDirTask(SyncContext& ctx, int32_t type, int64_t userID, QVDirInfo oldDirInfo,
                      QVDirInfo newDirInfo);

  QVDirInfo oldDirInfo_;
  QVDirInfo newDirInfo_;
};

class DownMoveDirTask final : public DownRelocateDirTask {
 public:
  DownMoveDirTask(SyncContext& ctx, int64_t userID, QVDirInfo oldDirInfo, QVDirInfo newDirInfo);
};

class DownRenameDirTask final : public DownRelocateDirTask {
 public:
  DownRenameDirTask(SyncContext& ctx, int64_t userID, QVDirInfo oldDirInfo, QVDirInfo newDirInfo);
};

}  // namespace vx
