#include "sync/tasks/DownRelocateTasks.h"

#include <cerrno>

#include "foundation/base/Log.h"
#include "foundation/base/PathUtils.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/store/DBAccessor.h"
#include "sync/tasks/DownAddDirTask.h"
#include "sync/tasks/DownAddFileTask.h"
#include "sync/tasks/DownDelDirTask.h"
#include "sync/tasks/DownDelFileTask.h"
#include "sync/tasks/DownTaskTexts.h"
#include "sync/tasks/DownloadSupport.h"
#include "sync/tasks/FollowedFolders.h"
#include "sync/tasks/LocalFs.h"
#include "sync/tasks/RecordFileHelper.h"

namespace vx {

namespace {

std::string withoutSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

DownRelocateFileTask::DownRelocateFileTask(SyncContext& ctx, int32_t type, int64_t userID,
                                           QVFileInfo oldFileInfo, QVFileInfo newFileInfo)
    : BaseTask(ctx, type, userID),
      oldFileInfo_(std::move(oldFileInfo)),
      newFileInfo_(std::move(newFileInfo)) {}

DownMoveFileTask::DownMoveFileTask(SyncContext& ctx, int64_t userID, QVFileInfo fileInfo,
                                   QVFileInfo newFileInfo)
    : DownRelocateFileTask(ctx, kDownMoveFileTask, userID, std::move(fileInfo),
                           std::move(newFileInfo)) {}

DownRenameFileTask::DownRenameFileTask(SyncContext& ctx, int64_t userID, QVFileInfo fileInfo,
                                       QVFileInfo newFileInfo)
    : DownRelocateFileTask(ctx, kDownRenameFileTask, userID, std::move(fileInfo),
                           std::move(newFileInfo)) {}

void DownRelocateFileTask::onStart() {
  BaseTask::onStart();
  VXLogInfo(taskType() == kDownMoveFileTask ? kFileDownMoveLog : kFileDownRenameLog,
            oldFileInfo_.fileAbsPath, static_cast<long long>(oldFileInfo_.fileID),
            newFileInfo_.fileAbsPath);
}

void DownRelocateFileTask::processTask(TaskCompletion done) {
  // The parent is not created: a move into a folder that is missing locally
  // is carried out by the break-down.
  const localfs::HeldRoot root = syncRootOf(ctx_);
  const std::string& from = oldFileInfo_.fileAbsPath;
  const std::string& to = newFileInfo_.fileAbsPath;
  int e = localfs::renameNoReplace(root, from, to);
  if (e == ENOENT) {
    // A folder on either side renamed or moved here meanwhile: the file is
    // taken from, and put into, where that folder stands now (the rows keep
    // their paths; the folder's relocation carries them along).
    const std::string followedFrom = followMovedFolders(ctx_, targetUserID(), from);
    const std::string followedTo = followMovedFolders(ctx_, targetUserID(), to);
    if (followedFrom != from || followedTo != to) {
      e = localfs::renameNoReplace(root, followedFrom, followedTo);
    }
  }
  if (e != 0) {
    done(kQVNeedBreakDown);
    return;
  }
  if (taskType() == kDownMoveFileTask) {
    done(ctx_.db.moveFile(oldFileInfo_.fileID, oldFileInfo_.fileVersion, oldFileInfo_.fileAbsPath,
                          newFileInfo_.filePID, newFileInfo_.fileAbsPath));
  } else {
    done(ctx_.db.renameFile(oldFileInfo_.fileID, oldFileInfo_.fileVersion, oldFileInfo_.fileAbsPath,
                            newFileInfo_.fileName, newFileInfo_.fileExt, newFileInfo_.fileAbsPath));
  }
}

void DownRelocateFileTask::onSucceed() {
  ctx_.recentFiles.saveRecentlyFile(oldFileInfo_.fileAbsPath);
  ctx_.recentFiles.saveRecentlyFile(newFileInfo_.fileAbsPath);
}

int32_t DownRelocateFileTask::breakDown(TaskList& tasksFirst, TaskList& tasksForAppending) {
  tasksFirst.insert(tasksFirst.begin(),
                    std::make_shared<DownDelFileTask>(ctx_, targetUserID(), oldFileInfo_));
  tasksForAppending.push_back(
      std::make_shared<DownAddFileTask>(ctx_, targetUserID(), newFileInfo_));
  return kQVSuccess;
}

DownRelocateDirTask::DownRelocateDirTask(SyncContext& ctx, int32_t type, int64_t userID,
                                         QVDirInfo oldDirInfo, QVDirInfo newDirInfo)
    : BaseTask(ctx, type, userID),
      oldDirInfo_(std::move(oldDirInfo)),
      newDirInfo_(std::move(newDirInfo)) {}

DownMoveDirTask::DownMoveDirTask(SyncContext& ctx, int64_t userID, QVDirInfo oldDirInfo,
                                 QVDirInfo newDirInfo)
    : DownRelocateDirTask(ctx, kDownMoveDirTask, userID, std::move(oldDirInfo),
                          std::move(newDirInfo)) {}

DownRenameDirTask::DownRenameDirTask(SyncContext& ctx, int64_t userID, QVDirInfo oldDirInfo,
                                     QVDirInfo newDirInfo)
    : DownRelocateDirTask(ctx, kDownRenameDirTask, userID, std::move(oldDirInfo),
                          std::move(newDirInfo)) {}

void DownRelocateDirTask::onStart() {
  BaseTask::onStart();
  VXLogInfo(taskType() == kDownMoveDirTask ? kDirDownMoveLog : kDirDownRenameLog,
            oldDirInfo_.dirAbsPath, static_cast<long long>(oldDirInfo_.dirID),
            newDirInfo_.dirAbsPath);
}

void DownRelocateDirTask::processTask(TaskCompletion done) {
  const localfs::HeldRoot root = syncRootOf(ctx_);
  // A folder above either side renamed or moved here meanwhile: the folder
  // is taken from, and put into, where that one stands now, never made
  // again under its old name (the rows keep their paths; that folder's
  // relocation carries them along).
  const std::string from = followMovedFolders(ctx_, targetUserID(), oldDirInfo_.dirAbsPath);
  const std::string to = followMovedFolders(ctx_, targetUserID(), newDirInfo_.dirAbsPath);
  if (taskType() == kDownMoveDirTask) {
    // A folder moved below a folder missing locally gets the chain created.
    (void)localfs::makeDirs(root, getDirPath(to));
  }
  if (localfs::renameNoReplace(root, withoutSlash(from), withoutSlash(to)) != 0) {
    done(kQVNeedBreakDown);
    return;
  }
  if (taskType() == kDownMoveDirTask) {
    done(ctx_.db.moveDir(oldDirInfo_.dirID, newDirInfo_.dirPID, oldDirInfo_.dirAbsPath,
                         newDirInfo_.dirAbsPath));
  } else {
    done(ctx_.db.renameDir(oldDirInfo_.dirID, newDirInfo_.dirName, oldDirInfo_.dirAbsPath,
                           newDirInfo_.dirAbsPath));
  }
}

void DownRelocateDirTask::onSucceed() {
  ctx_.recentFiles.saveRecentlyFile(oldDirInfo_.dirAbsPath);
  ctx_.recentFiles.saveRecentlyFile(newDirInfo_.dirAbsPath);
}

int32_t DownRelocateDirTask::breakDown(TaskList& tasksFirst, TaskList& tasksForAppending) {
  std::vector<QVDirInfo> folders;
  std::vector<QVFileInfo> files;
  // The folder's own rows, in every state: a row left behind would keep its
  // item at the old path, where the next scan takes it for local content.
  // Rows of another folder that holds the old path (one the service made
  // under the old name, whose row was written before this task ran) are not
  // the folder's and stay with their own tasks. Rows the service never gave
  // an identifier (items this computer has still to send) stay; their files
  // are the user's and are sent from where they are.
  ctx_.db.getLocalDirOfFolder(oldDirInfo_.dirID, oldDirInfo_.dirAbsPath, folders, files);
  std::erase_if(folders, [](const QVDirInfo& d) { return d.dirID <= 0; });
  std::erase_if(files, [](const QVFileInfo& f) { return f.fileID <= 0; });
  const std::string& oldPath = oldDirInfo_.dirAbsPath;
  const std::string& newPath = newDirInfo_.dirAbsPath;
  for (const auto& d : folders) {
    tasksFirst.insert(tasksFirst.begin(),
                      std::make_shared<DownDelDirTask>(ctx_, targetUserID(), d));
    QVDirInfo copy = d.copy();
    if (d.dirAbsPath == oldPath) {
      if (taskType() == kDownMoveDirTask) {
        copy.dirPID = newDirInfo_.dirPID;
      } else {
        copy.dirName = newDirInfo_.dirName;
      }
      copy.dirAbsPath = newPath;
    } else {
      copy.dirAbsPath = newPath + d.dirAbsPath.substr(oldPath.size());
    }
    tasksForAppending.push_back(std::make_shared<DownAddDirTask>(ctx_, targetUserID(), copy));
  }
  for (const auto& f : files) {
    tasksFirst.insert(tasksFirst.begin(),
                      std::make_shared<DownDelFileTask>(ctx_, targetUserID(), f));
    QVFileInfo copy = f.copy();
    copy.fileAbsPath = newPath + f.fileAbsPath.substr(oldPath.size());
    tasksForAppending.push_back(std::make_shared<DownAddFileTask>(ctx_, targetUserID(), copy));
  }
  return kQVSuccess;
}

}  // namespace vx
