// Carries a folder deletion of the service over to the root folder (type
// 16). What the folder holds here decides:
//   - nothing, or only names sync ignores: the folder is removed with them;
//   - something of the user's that the service never saw (a file or folder
//     made or moved in here, an edited file whose deletion left it in place,
//     or anything but a folder at the path): nothing is removed; the store
//     forgets the folder and the synchronised rows below it, so the next
//     local scan sends the folder back to the service (a new identifier)
//     with what it holds. Reported as a cancel (-4): the deletion is called
//     off, and the cancel makes the engine look at both sides again;
//   - only items whose own deletion is parked (besides ignorable names), or
//     a folder that cannot be listed or removed: the task is parked (-3, row
//     in state -5) and retried later, each failed retry doubling the wait
//     (20 s up to 10 min), and its warning names the folder and tells the
//     user what can be done.
// Synchronised files inside that nobody changed were handled before the
// folder by their own deletions (kept in the cache folder).
// The removal takes exactly what was judged: each ignorable file only while
// it is still the file judged, emptied subfolders and then the folder with
// rmdir. Whatever was saved into it after the judging keeps the folder,
// which then goes back to the service as one holding the user's changes.
//
// Threading: processTask/processTodoTask on the task processor queue (the
// retry's server check is a blocking request there); the other operations
// on the sync manager queue.
#pragma once

#include <functional>
#include <string>

#include "sync/tasks/BaseTask.h"

namespace vx {

// The store state of a folder or file row whose local deletion failed and
// waits parked (identifier 0 then).
inline constexpr int32_t kParkedSyncState = -5;

class DownDelDirTask : public BaseTask {
 public:
  DownDelDirTask(SyncContext& ctx, int64_t userID, QVDirInfo dirInfo);

  void onStart() override;
  void processTask(TaskCompletion done) override;
  void processTodoTask(TaskCompletion done) override;
  // A folder that stays parked waits for the user; its retries back off.
  bool parkedRetryBacksOff() const override { return true; }
  void onSucceed() override;
  void onCancelTodo() override;
  std::string getTodoTaskDescription() const override;
  std::optional<std::string> getRemovePartPath() const override { return dirInfo_.dirAbsPath; }

  const QVDirInfo& dirInfo() const { return dirInfo_; }

  // What removing the folder here came to.
  enum class Removal {
    Done,         // removed, or nothing was there
    KeptChanges,  // left in place: it holds something of the user's
    Blocked,      // left in place: it cannot be listed or removed (yet)
  };
  // Removes the folder when nothing in it is a user's item (see above);
  // removes nothing otherwise.
  Removal removeUnlessHeld();
  // -4 when the service holds a folder at the path again, 0 when not, or
  // the request's failure code.
  int32_t getDirInfoInServer();

  // For tests: runs with the folder's path once the folder was judged
  // removable and before anything is removed, on the thread running the
  // task, so a test can write into the folder at that very moment. Unset
  // (empty) in the product; may be set or cleared from any thread.
  static void setAfterJudgingHook(std::function<void(const std::string&)> hook);

 private:
  // The store forgets the folder (parked row included) and the synchronised
  // rows below it; the next scan finds them as new.
  void giveBackToScan();
  static std::function<void(const std::string&)> afterJudgingHook();

  QVDirInfo dirInfo_;
};

}  // namespace vx
