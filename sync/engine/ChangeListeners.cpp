/*
 * Forwards each call of the sync sources to the local or the server change listener, both held by
 * reference and so required to outlive this object.
 */
#include "sync/engine/ChangeListeners.h"

#include "sync/engine/LocalDiffListener.h"
#include "sync/engine/ServerDiffListener.h"

namespace vx {

ChangeListeners::ChangeListeners(LocalDiffListener& local, ServerDiffListener& server,
                                 std::function<void()> netErrBlock)
    : local_(local), server_(server), netErrBlock_(std::move(netErrBlock)) {}

void ChangeListeners::startLocal(const std::vector<std::string>& paths,
                                 const std::vector<std::string>& excluded) {
  local_.startListen(paths, excluded);
}

void ChangeListeners::startServer(int64_t curUserID,
                                  const std::vector<int64_t>& otherTargetUserIDs) {
  // The stored block is handed over without being moved from, so a later start, after stopAll()
  // for instance, still has it to pass on.
  server_.startListen(curUserID, otherTargetUserIDs, netErrBlock_);
}

void ChangeListeners::stopAll() {
  local_.stopListen();
  server_.stopListen();
}

void ChangeListeners::addConn(int64_t targetUserID, bool forceConn) {
  server_.addConn(targetUserID, forceConn);
}

void ChangeListeners::removeConn(int64_t targetUserID) { server_.removeConn(targetUserID); }

}  // namespace vx
