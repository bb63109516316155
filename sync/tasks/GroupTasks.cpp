#include "sync/tasks/GroupTasks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/base/Log.h"
#include "foundation/base/PathSafety.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/base/QVLogger.h"
#include "foundation/base/StringFormat.h"
#include "foundation/store/LocalFolderNames.h"
#include "platform/FolderCustomIcon.h"
#include "sdk/MovariAPIClient.h"
#include "sync/tasks/DownloadSupport.h"
#include "sync/tasks/GroupTaskTexts.h"
#include "sync/tasks/LocalFs.h"
#include "sync/tasks/SyncHub.h"
#include "sync/tasks/SyncSourceDataManager.h"
#include "sync/tasks/TaskTexts.h"

namespace vx {

namespace {

// Writes through a temporary file in the same folder and renames it into
// place, so a reader sees the old or the new content, never a part. Both
// are reached from the root without following a link at any level.
bool writeAtomically(const localfs::HeldRoot& root, const std::string& path, const void* data,
                     size_t size) {
  std::string tmp = path + ".tmp-" + std::to_string(::getpid());
  int fd = -1;
  if (localfs::openFile(root, tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644, fd) != 0) return false;
  const char* p = static_cast<const char*>(data);
  size_t left = size;
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  ok = (::fsync(fd) == 0) && ok;
  ::close(fd);
  if (!ok || localfs::renameReplacing(root, tmp, path) != 0) {
    (void)localfs::removeFile(root, tmp);
    return false;
  }
  return true;
}

std::string groupFolder(SyncContext& ctx, const std::string& name) {
  if (!isSafeFileName(name)) return {};
  return ctx.sources.rootPath() + kLocalGroupRootDir + "/" + name + "/";
}

// Shows the team-space picture on a space's folder. The icon is desktop
// metadata kept by path, so a folder the engine or the user renamed has
// lost it and gets it again here. Only a folder reached from the root
// without following a link gets it; a failure is no reason to fail the task.
void showTeamSpaceIcon(SyncContext& ctx, const std::string& folder) {
  if (ctx.sources.folderIconImage().empty() || folder.empty()) return;
  localfs::ItemStat st;
  if (localfs::statItem(syncRootOf(ctx), folder, st) != 0 || !st.isDir) return;
  (void)platform::setFolderCustomIcon(folder, ctx.sources.folderIconImage(),
                                      ctx.sources.gioProgram());
}

void progress(SyncContext& ctx, const std::string& text) {
  VXLogInfo("%@", text);
  ctx.logger.setTooltipText(kTooltipProgress, text);
}

}  // namespace

void showAllTeamSpaceIcons(SyncContext& ctx) {
  std::vector<GroupInfo> groups;
  ctx.sources.getLocalGroups(groups);
  for (const auto& group : groups) showTeamSpaceIcon(ctx, ctx.sources.getRootDir(group.groupID));
}

// ---- Join ----

DownAddGroupTask::DownAddGroupTask(SyncContext& ctx, GroupInfo groupInfo)
    : BaseTask(ctx, kDownAddGroupTask, groupInfo.groupID), groupInfo_(std::move(groupInfo)) {}

int32_t DownAddGroupTask::join() {
  const std::string folder = groupFolder(ctx_, groupInfo_.groupName);
  if (folder.empty() || ctx_.sources.rootPath().empty()) {
    VXLogError("team space %lld has a name that cannot be a folder",
               static_cast<long long>(groupInfo_.groupID));
    return kQVFileAccessErr;
  }
  const localfs::HeldRoot root = syncRootOf(ctx_);
  // Created and checked from the root without following a link at any
  // level: a link planted at the space's folder (or above it) fails the
  // join instead of leading it outside the root.
  localfs::ItemStat st;
  if (localfs::makeDirs(root, folder) != 0 || localfs::statItem(root, folder, st) != 0 ||
      !st.isDir) {
    // Reporting success here would make the next scan read the missing
    // folder as deleted locally and exclude the space for good.
    VXLogError("could not create the team-space folder %s", folder);
    return kQVFileAccessErr;
  }
  std::string marker = std::to_string(groupInfo_.groupID);
  if (!writeAtomically(root, folder + kGroupMarkerFileName, marker.data(), marker.size())) {
    return kQVFileAccessErr;
  }
  showTeamSpaceIcon(ctx_, folder);
  ctx_.sources.addSyncSource(groupInfo_.groupID, groupInfo_.groupName, kGroupSourceUserType);
  ctx_.hub.showDesktopNotify(kQVJoinGroupTitleString, "",
                             stringWithFormat(kQVJoinGroupBodyString, groupInfo_.groupName),
                             folder);
  return kQVSuccess;
}

void DownAddGroupTask::processTask(TaskCompletion done) { done(join()); }
void DownAddGroupTask::processTodoTask(TaskCompletion done) { done(join()); }

void DownAddGroupTask::onStart() {
  progress(ctx_, stringWithFormat(kAboutToJoinGroup, groupInfo_.groupName));
}
void DownAddGroupTask::onSucceed() {
  progress(ctx_, stringWithFormat(kGroupJoined, groupInfo_.groupName));
}
// A parked join could not create its folder: the warning names the space.
std::string DownAddGroupTask::getTodoTaskDescription() const {
  return stringWithFormat(kFileAccessErr, groupInfo_.groupName);
}

// ---- Rename after a change on the service ----

DownRenameGroupTask::DownRenameGroupTask(SyncContext& ctx, GroupInfo curGroupInfo,
                                         GroupInfo newGroupInfo)
    : BaseTask(ctx, kDownRenameGroupTask, curGroupInfo.groupID),
      curGroupInfo_(std::move(curGroupInfo)),
      theNewGroupInfo_(std::move(newGroupInfo)) {}

void DownRenameGroupTask::processTask(TaskCompletion done) {
  const std::string oldPath = groupFolder(ctx_, curGroupInfo_.groupName);
  const std::string newPath = groupFolder(ctx_, theNewGroupInfo_.groupName);
  // A name in use in any form fails the rename (it never replaces an empty
  // folder); both names are reached from the root without following a link,
  // and a link at the old name is renamed as a link, never followed.
  const localfs::HeldRoot root = syncRootOf(ctx_);
  bool moved = !oldPath.empty() && !newPath.empty() && root.held() &&
               localfs::renameNoReplace(root, oldPath, newPath) == 0;
  if (!moved) {
    VXLogInfo(kFailToRenameGroup, curGroupInfo_.groupName, theNewGroupInfo_.groupName);
    done(kQVNeedBreakDown);
    return;
  }
  showTeamSpaceIcon(ctx_, newPath);
  int32_t r = ctx_.sources.renameSyncSource(curGroupInfo_.groupID, theNewGroupInfo_.groupName, 1);
  ctx_.hub.showDesktopNotify(kQVRenameGroupTitleString, "",
                             stringWithFormat(kQVRenameGroupBodyString, curGroupInfo_.groupName,
                                              theNewGroupInfo_.groupName),
                             newPath);
  done(r);
}

int32_t DownRenameGroupTask::breakDown(TaskList&, TaskList&) { return kQVSuccess; }

void DownRenameGroupTask::onStart() {
  progress(ctx_, stringWithFormat(kAboutToRenameGroup, curGroupInfo_.groupName,
                                  theNewGroupInfo_.groupName));
}
void DownRenameGroupTask::onSucceed() {
  progress(ctx_,
           stringWithFormat(kGroupRenamed, curGroupInfo_.groupName, theNewGroupInfo_.groupName));
}

// ---- Leave after a change on the service ----

DownRemoveGroupTask::DownRemoveGroupTask(SyncContext& ctx, GroupInfo groupInfo)
    : BaseTask(ctx, kDownRemoveGroupTask, groupInfo.groupID), groupInfo_(std::move(groupInfo)) {}

void DownRemoveGroupTask::processTask(TaskCompletion done) {
  int32_t r = ctx_.sources.removeSyncSource(groupInfo_.groupID);
  if (r == kQVSuccess) {
    ctx_.hub.showDesktopNotify(kQVQuitGroupTitleString, "",
                               stringWithFormat(kQVQuitGroupBodyString, groupInfo_.groupName), "");
  }
  done(r);
}

void DownRemoveGroupTask::onStart() {
  progress(ctx_, stringWithFormat(kAboutToQuitGroup, groupInfo_.groupName));
}
void DownRemoveGroupTask::onSucceed() {
  progress(ctx_, stringWithFormat(kGroupQuited, groupInfo_.groupName));
}

// ---- Local rename repeated on the service ----

UpRenameGroupTask::UpRenameGroupTask(SyncContext& ctx, GroupInfo groupInfo,
                                     std::string newGroupName)
    : BaseTask(ctx, kUpGroupTask, groupInfo.groupID),
      groupInfo_(std::move(groupInfo)),
      theNewGroupName_(std::move(newGroupName)) {}

void UpRenameGroupTask::processTask(TaskCompletion done) {
  int32_t r = ctx_.client.renameGroupSync(groupInfo_.groupID, theNewGroupName_);
  if (r == kQVSuccess) {
    ctx_.sources.renameSyncSource(groupInfo_.groupID, theNewGroupName_, 0);
    // A rename outside the file manager (mv) leaves the metadata behind.
    showTeamSpaceIcon(ctx_, groupFolder(ctx_, theNewGroupName_));
    ctx_.hub.showDesktopNotify(
        kQVRenameGroupTitleString, "",
        stringWithFormat(kQVRenameGroupBodyString, groupInfo_.groupName, theNewGroupName_),
        ctx_.sources.rootPath() + kLocalGroupRootDir + "/" + theNewGroupName_);
  }
  done(r);
}

void UpRenameGroupTask::onStart() {
  progress(ctx_, stringWithFormat(kAboutToRenameGroup, groupInfo_.groupName, theNewGroupName_));
}
void UpRenameGroupTask::onSucceed() {
  progress(ctx_, stringWithFormat(kGroupRenamed, groupInfo_.groupName, theNewGroupName_));
}

// ---- Local removal: the space is excluded on this computer ----

UpRemoveGroupTask::UpRemoveGroupTask(SyncContext& ctx, GroupInfo groupInfo)
    : BaseTask(ctx, kUpGroupTask, groupInfo.groupID), groupInfo_(std::move(groupInfo)) {}

void UpRemoveGroupTask::processTask(TaskCompletion done) {
  int32_t r = ctx_.sources.ignoreSyncSource(groupInfo_.groupID);
  ctx_.hub.showDesktopNotify(kQVIgnoreGroupTitleString, "",
                             stringWithFormat(kQVIgnoreGroupBodyString, groupInfo_.groupName), "");
  done(r);
}

void UpRemoveGroupTask::onStart() {
  progress(ctx_, stringWithFormat(kAboutToSelectiveSyncGroup, groupInfo_.groupName));
}
void UpRemoveGroupTask::onSucceed() {
  progress(ctx_, stringWithFormat(kGroupSelectiveSynced, groupInfo_.groupName));
}

}  // namespace vx
