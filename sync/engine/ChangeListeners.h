// The engine's side of SyncSourceListeners: the sync sources start, stop
// and extend the two change listeners through it. The network-error block
// given here is what the server listener runs when the push channel fails
// (the sync manager passes one that reports -45 to its state machine).
//
// Threading: as the listeners' own calls.
#pragma once

#include <functional>

#include "sync/tasks/SyncSourceListeners.h"

namespace vx {

class LocalDiffListener;
class ServerDiffListener;

class ChangeListeners final : public SyncSourceListeners {
 public:
  ChangeListeners(LocalDiffListener& local, ServerDiffListener& server,
                  std::function<void()> netErrBlock);

  void startLocal(const std::vector<std::string>& paths,
                  const std::vector<std::string>& excluded) override;
  void startServer(int64_t curUserID, const std::vector<int64_t>& otherTargetUserIDs) override;
  void stopAll() override;
  void addConn(int64_t targetUserID, bool forceConn) override;
  void removeConn(int64_t targetUserID) override;

 private:
  LocalDiffListener& local_;
  ServerDiffListener& server_;
  std::function<void()> netErrBlock_;
};

}  // namespace vx
