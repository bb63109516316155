// The team-space tasks: joining, renaming and leaving a space after a
// change on the service (types 21, 22, 23), and repeating a local rename or
// removal of a team-space folder (type 10).
//
// A team space lives in "<root>我的团队协作区/<name>/" with a marker file
// ".movari" holding the space's identifier in decimal (how a locally
// renamed folder is recognised); the folder shows the team-space icon the
// sources name (SyncSourceDataManager::setFolderIconImage), kept as desktop
// metadata, never as a file in the folder.
//
// Names come from the service or the local folder and must be one safe path
// component; a name that is not is never turned into a path (join parks
// with -3, rename gives -19).
//
// Joining reports -3 and is parked when its folder cannot be created (the
// parked retry tries again); otherwise 0. The other kinds store nothing in
// advance and cannot be parked.
//
// Threading: processTask/onStart on the task processor queue, onSucceed on
// the sync manager queue. UpRenameGroupTask blocks its queue on the
// service's answer (the processor waits for it in any case).
#pragma once

#include <string>

#include "sdk/GroupInfo.h"
#include "sync/tasks/BaseTask.h"

namespace vx {

// Shows the team-space picture on the folder of every joined space again:
// the picture is desktop metadata kept by path, so a moved root folder has
// lost it. Blocking (one desktop call per space); on the sync manager queue
// while no task runs.
void showAllTeamSpaceIcons(SyncContext& ctx);

class DownAddGroupTask : public BaseTask {
 public:
  DownAddGroupTask(SyncContext& ctx, GroupInfo groupInfo);
  void processTask(TaskCompletion done) override;
  void processTodoTask(TaskCompletion done) override;
  bool hasParkedRetry() const override { return true; }
  void onStart() override;
  void onSucceed() override;
  std::string getTodoTaskDescription() const override;
  const GroupInfo& groupInfo() const { return groupInfo_; }

 private:
  int32_t join();
  GroupInfo groupInfo_;
};

class DownRenameGroupTask : public BaseTask {
 public:
  DownRenameGroupTask(SyncContext& ctx, GroupInfo curGroupInfo, GroupInfo newGroupInfo);
  void processTask(TaskCompletion done) override;
  int32_t breakDown(TaskList& tasksFirst, TaskList& tasksForAppending) override;
  void onStart() override;
  void onSucceed() override;
  const GroupInfo& curGroupInfo() const { return curGroupInfo_; }
  const GroupInfo& theNewGroupInfo() const { return theNewGroupInfo_; }

 private:
  GroupInfo curGroupInfo_;
  GroupInfo theNewGroupInfo_;
};

class DownRemoveGroupTask : public BaseTask {
 public:
  DownRemoveGroupTask(SyncContext& ctx, GroupInfo groupInfo);
  void processTask(TaskCompletion done) override;
  void onStart() override;
  void onSucceed() override;
  const GroupInfo& groupInfo() const { return groupInfo_; }

 private:
  GroupInfo groupInfo_;
};

class UpRenameGroupTask : public BaseTask {
 public:
  UpRenameGroupTask(SyncContext& ctx, GroupInfo groupInfo, std::string newGroupName);
  void processTask(TaskCompletion done) override;
  void onStart() override;
  void onSucceed() override;
  const GroupInfo& groupInfo() const { return groupInfo_; }
  const std::string& theNewGroupName() const { return theNewGroupName_; }

 private:
  GroupInfo groupInfo_;
  std::string theNewGroupName_;
};

class UpRemoveGroupTask : public BaseTask {
 public:
  UpRemoveGroupTask(SyncContext& ctx, GroupInfo groupInfo);
  void processTask(TaskCompletion done) override;
  void onStart() override;
  void onSucceed() override;
  const GroupInfo& groupInfo() const { return groupInfo_; }

 private:
  GroupInfo groupInfo_;
};

}  // namespace vx
