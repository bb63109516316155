/*
 * Turns announcements from the push channel into stamps that a polling check compares with its
 * own. startListen(), addConn() and pushArrived() write the stamps, and the three queries read
 * them and move the caller's stamp on, so a change is reported once for each stamp a caller keeps.
 * Calls into the push client are made with mutex_ released, as its blocks lead back into methods
 * that take it.
 */
#include "sync/engine/ServerDiffListener.h"

#include <optional>

#include "foundation/base/Log.h"
#include "sdk/MovariPushAPIClient.h"
#include "sync/tasks/SyncHub.h"

namespace vx {

ServerDiffListener::ServerDiffListener(MovariPushAPIClient& push, SyncHub& hub, Clock& clock)
    : push_(push), hub_(hub), stamps_(clock) {
  push_.setCompletionBlock([this](bool m, bool t, bool n, const std::vector<int64_t>& ids) {
    pushArrived(m, t, n, ids);
  });
  push_.setFailedBlock([this] { pushFailed(); });
  push_.setGapBlock([this](const std::vector<int64_t>& ids) { listeningResumed(ids); });
}

ServerDiffListener::~ServerDiffListener() {
  push_.setCompletionBlock({});
  push_.setFailedBlock({});
  push_.setGapBlock({});
}

void ServerDiffListener::startListen(int64_t curUserID,
                                     const std::vector<int64_t>& otherTargetUserIDs,
                                     std::function<void()> netErrBlock) {
  {
    // The table is filled before the channel opens: an announcement that comes at once then gets a
    // later stamp than this one, and clear() cannot wipe it.
    std::lock_guard lock(mutex_);
    idRecords_.clear();
    int64_t now = stamps_.next();
    idRecords_[curUserID] = now;
    for (int64_t id : otherTargetUserIDs) idRecords_[id] = now;
    newMessageCheckBaseTime_ = now;
    groupCheckBaseTime_ = now;
    netErrBlock_ = std::move(netErrBlock);
  }
  push_.initWithUserID(curUserID, otherTargetUserIDs);
}

void ServerDiffListener::stopListen() { push_.stopListen(); }

void ServerDiffListener::addConn(int64_t targetUserID, bool forceConn) {
  (void)forceConn;
  {
    std::lock_guard lock(mutex_);
    idRecords_[targetUserID] = stamps_.next();
  }
  push_.addConn(targetUserID);
}

void ServerDiffListener::removeConn(int64_t targetUserID) {
  {
    std::lock_guard lock(mutex_);
    idRecords_.erase(targetUserID);
  }
  push_.removeConn(targetUserID);
}

bool ServerDiffListener::isNewMessageAvailable(int64_t& stamp) {
  std::lock_guard lock(mutex_);
  int64_t old = stamp;
  stamp = newMessageCheckBaseTime_;
  return old < newMessageCheckBaseTime_;
}

bool ServerDiffListener::isGroupChanged(int64_t& stamp) {
  std::lock_guard lock(mutex_);
  int64_t old = stamp;
  stamp = groupCheckBaseTime_;
  return old < groupCheckBaseTime_;
}

bool ServerDiffListener::isModified(int64_t& stamp, std::vector<int64_t>& ids) {
  std::lock_guard lock(mutex_);
  // Drawn under the same lock as the scan, so an announcement after it gets a greater stamp and
  // shows up next time. With stamp 4, records 1:3 and 2:6 and now 7, ids is {2} and stamp becomes
  // 7.
  int64_t now = stamps_.next();
  ids.clear();
  for (const auto& [id, t] : idRecords_) {
    if (t > stamp) ids.push_back(id);
  }
  stamp = now;
  return !ids.empty();
}

void ServerDiffListener::pushArrived(bool newMessage, bool teamSpaces, bool networkDrive,
                                     const std::vector<int64_t>& changedIDs) {
  {
    std::lock_guard lock(mutex_);
    int64_t now = stamps_.next();
    VXLogDebug("server diff watched, time = %lld", static_cast<long long>(now));
    if (newMessage) newMessageCheckBaseTime_ = now;
    if (teamSpaces) groupCheckBaseTime_ = now;
    for (int64_t id : changedIDs) idRecords_[id] = now;
  }
  // The hub only queues the remount and returns.
  if (networkDrive) hub_.setupForSambaRemountIfNecessary(true);
}

void ServerDiffListener::listeningResumed(const std::vector<int64_t>& watchedIDs) {
  VXLogInfo("push channel listens again after a gap: %zu watched space(s) will be checked",
            watchedIDs.size());
  // No new-message flag: a message already shown would be announced again.
  pushArrived(false, true, false, watchedIDs);
}

void ServerDiffListener::pushFailed() {
  std::function<void()> block;
  {
    std::lock_guard lock(mutex_);
    // Copied so that it runs without the lock: the block may call back into this object, and
    // startListen() may replace the member meanwhile.
    block = netErrBlock_;
  }
  if (block) block();
}

}  // namespace vx
