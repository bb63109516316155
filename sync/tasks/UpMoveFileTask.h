// Moves on the service a file that was moved locally into another folder
// (type 6); the row takes the new parent and path. A file that also got a
// new name keeps its identifier too: the service has no single call for
// both, so it is moved and renamed in two requests, in the order whose
// intermediate name the store does not show taken (moved under its old
// name first, or renamed in its old folder first); where both are taken
// it passes through a name of its own that neither folder holds. The store
// follows each request that succeeded, so a refused later step leaves
// store and service agreeing on where the file stands, and the next scan
// sends what is left.
// Each request is remembered in the store before it is sent
// (DBAccessor::putFileStep: where the row stands, where the request takes
// the file) and forgotten once its answer 0 moved the row. Any other
// answer, a lost reply (-90) among them, and a crash leave it remembered
// with the row where it stood: before anything is pulled, scanned or sent
// the sync manager looks the file up on the service by its identifier
// (SyncManager::settleFileSteps); where the request went through the row
// takes that place, and the next scan sends the steps left from there, so
// the file keeps its identifier and no byte of it goes up again.
// A file whose row already stands at the new path (moved there by the
// creation of its new folder, see UpAddDirTask.h) succeeds without a
// request; one whose row left the old path otherwise is cancelled.
//
// Threading: onStart()/processTask() on the task processor queue, the
// service's answer on the main queue, the other hooks on the sync manager
// queue; one step at a time, so no lock. The file's row changes only after
// the service answered 0; any other answer is reported unchanged.
#pragma once

#include <string>
#include <vector>

#include "sync/tasks/BaseTask.h"

namespace vx {

class UpMoveFileTask : public BaseTask {
 public:
  UpMoveFileTask(SyncContext& ctx, int64_t userID, QVFileInfo oldFileInfo, QVFileInfo newFileInfo);

  void onStart() override;
  void processTask(TaskCompletion done) override;
  void onSucceed() override;
  std::optional<std::string> getRemovePartPath() const override { return oldFileInfo_.fileAbsPath; }
  std::optional<std::string> getAddPartPath() const override { return theNewFileInfo_.fileAbsPath; }
  const QVFileInfo& oldFileInfo() const { return oldFileInfo_; }
  const QVFileInfo& theNewFileInfo() const { return theNewFileInfo_; }

 private:
  // One request on the way to the new parent and name.
  struct Step {
    bool move = false;  // a move into the new parent, else a rename in place
    std::string name;   // rename: the name without extension
    std::string ext;    // rename: the extension
  };
  // The requests that bring the file from its old name and folder to the
  // new ones, in an order that meets no name the store shows taken.
  std::vector<Step> planSteps() const;
  // Runs steps[k..] from the row now at `at`.
  void runSteps(std::vector<Step> steps, size_t k, std::string at, TaskCompletion done);

  QVFileInfo oldFileInfo_;
  QVFileInfo theNewFileInfo_;
};

}  // namespace vx
