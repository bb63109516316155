// Follows the service's push channel and records, per watched space and for
// new messages and the list of team spaces, when the last change was
// announced. It does no syncing: the sync manager's check asks it through
// the three queries, each of which compares and moves one of the check's
// own stamps.
//
// Stamps come from ChangeStamps (monotonic, strictly increasing), not from
// the wall clock. A stamp of 0 in a query always reports what is recorded.
//
// Threading: the push client calls in on its own queue; the queries run on
// the sync manager's queue; addConn/removeConn come from team-space tasks.
// One lock guards the table and both base stamps for the whole of each
// operation; the hub and the failure block are called outside it.
//
// Lifetime: registers its blocks with the push client at construction and
// removes them in the destructor; destroy it on the push client's queue (or
// after that queue stopped), like the push client itself.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "sync/engine/ChangeStamps.h"

namespace vx {

class Clock;
class MovariPushAPIClient;
class SyncHub;

class ServerDiffListener {
 public:
  ServerDiffListener(MovariPushAPIClient& push, SyncHub& hub, Clock& clock);
  ~ServerDiffListener();
  ServerDiffListener(const ServerDiffListener&) = delete;
  ServerDiffListener& operator=(const ServerDiffListener&) = delete;

  // Stamps the own space, every team space and both base stamps with now,
  // keeps `netErrBlock` (run when the push channel fails) and opens the
  // channel for them.
  void startListen(int64_t curUserID, const std::vector<int64_t>& otherTargetUserIDs,
                   std::function<void()> netErrBlock);
  // Ends the push channel's run (the table stays).
  void stopListen();
  // Stamps a newly joined space with now (so the next check lists it) and
  // adds it to the channel. `forceConn` has no effect.
  void addConn(int64_t targetUserID, bool forceConn);
  // Forgets the space and drops it from the channel.
  void removeConn(int64_t targetUserID);

  // stamp := the new-message (team-list) base stamp; true when it was older.
  bool isNewMessageAvailable(int64_t& stamp);
  bool isGroupChanged(int64_t& stamp);
  // `ids` := the spaces stamped after `stamp` (ascending); stamp := now;
  // true when `ids` is not empty.
  bool isModified(int64_t& stamp, std::vector<int64_t>& ids);

  // The push client's completion, after each item of a reply (flags and
  // identifiers accumulate over the reply).
  void pushArrived(bool newMessage, bool teamSpaces, bool networkDrive,
                   const std::vector<int64_t>& changedIDs);
  // The push channel listens again after a gap in which announcements may
  // have been lost: every watched space and the list of team spaces count
  // as changed, exactly as if an item had named each of them, so the next
  // check pulls each once (gaps that come before that check add nothing).
  void listeningResumed(const std::vector<int64_t>& watchedIDs);

 private:
  void pushFailed();

  MovariPushAPIClient& push_;
  SyncHub& hub_;
  std::mutex mutex_;  // guards everything below
  ChangeStamps stamps_;
  std::map<int64_t, int64_t> idRecords_;
  int64_t newMessageCheckBaseTime_ = 0;
  int64_t groupCheckBaseTime_ = 0;
  std::function<void()> netErrBlock_;
};

}  // namespace vx
