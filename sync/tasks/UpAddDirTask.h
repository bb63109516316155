// Creates on the service a folder that was created locally (type 0). While
// it waits, its row carries a temporary negative identifier in state -1;
// success gives the row the service identifier and state 0, a cancel
// drops it.
//
// A creation the service refuses for good (the name is taken there) is
// parked by the processor with a back-off and a warning naming the folder;
// the row stays pending meanwhile, so the local scan neither adds the
// folder again nor sends what lies below it. The parked retry creates the
// folder when it is still there locally and cancels (dropping the row)
// when it is gone.
//
// A name held on the service by a synchronised file that moved locally into
// this very folder (the user moved file N into a folder and named the
// folder N) is taken over: the file steps aside under a spare hidden name,
// the folder is made, the file moved in and given its name back; the store
// records each step. The move of that file queued after this task finds it
// done.
//
// Threading: onStart()/processTask() on the task processor queue, the
// service's answer on the main queue, the other hooks on the sync manager
// queue; one step at a time, so no lock. The store changes only after the
// service answered 0; any other answer is reported unchanged.
#pragma once

#include <memory>
#include <string>

#include "foundation/base/QVErrorCodes.h"
#include "sync/tasks/BaseTask.h"

namespace vx {

class UpAddDirTask : public BaseTask {
 public:
  UpAddDirTask(SyncContext& ctx, int64_t userID, QVDirInfo dirInfo);

  std::optional<SQLDict> preprocessTask() override;
  void onStart() override;
  void processTask(TaskCompletion done) override;
  void onSucceed() override;
  void onCancel() override;
  void processTodoTask(TaskCompletion done) override;
  bool hasParkedRetry() const override { return true; }
  void onCancelTodo() override { onCancel(); }
  std::string getTodoTaskDescription() const override;
  std::optional<std::string> getAddPartPath() const override { return dirInfo_.dirAbsPath; }
  const QVDirInfo* getDirInfo() const override { return &dirInfo_; }
  const QVDirInfo& dirInfo() const { return dirInfo_; }

 private:
  // The folder's path without its trailing "/": where a file may stand.
  std::string holderPath() const;
  // True when `code` may say the name is taken and the name's holder on
  // the service is a synchronised file (then in `holder`) that moved into
  // this very folder locally.
  bool mayTakeNameOf(QVResult code, QVFileInfo& holder) const;
  // What the take-over of a name carries from one step to the next.
  struct TakeOver {
    QVFileInfo holder;
    int64_t parentID = 0;
    int64_t tempID = 0;
    QVResult refusal = 0;
    std::string spareName, spareExt, sparePath;
  };
  // Renames `holder` to a spare hidden name, makes the folder, moves the
  // file in and gives it its name back; `done` gets 0 once the folder
  // exists, else `refusal` after the rename was undone. The store follows
  // each step the service took.
  void takeNameOf(QVFileInfo holder, int64_t parentID, int64_t tempID, QVResult refusal,
                  TaskCompletion done);
  void makeFolderForHolder(std::shared_ptr<TakeOver> step, TaskCompletion done);

  QVDirInfo dirInfo_;
};

}  // namespace vx
