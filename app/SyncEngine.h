// EngineControl over the whole sync engine (EngineAssembly), built at the
// first start, when the store knows the signed-in user.
//
// Changes the user makes before the engine runs (a selective-sync change, a
// root-folder move) wait in whenRunning() and reach the sync manager right
// after its start, in the order they were made.
//
// Threading: main thread. Ownership: the parts must outlive it; setHub()
// before the first start.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/EngineControl.h"
#include "foundation/base/QVLogger.h"
#include "foundation/dispatch/SerialQueue.h"
#include "foundation/store/DBAccessor.h"
#include "sdk/MovariAPIClient.h"
#include "sync/tasks/SyncHub.h"

namespace vx {

class EngineAssembly;
class SyncManager;

class SyncEngine final : public EngineControl {
 public:
  SyncEngine(DBAccessor& db, MovariAPIClient& client, QVLogger& logger, Clock& clock);
  ~SyncEngine() override;

  void setHub(SyncHub& hub) { hub_ = &hub; }
  // The picture team-space folders show as their icon; before the start.
  void setTeamSpaceIcon(std::string imagePath) { teamSpaceIcon_ = std::move(imagePath); }

  void startupModules() override;
  std::string rootPath() const override;
  void shutdown() override;
  void pauseSyncing() override;
  void resumeSyncing() override;

  // The user's pause and resume (status menu). They are kept apart from the
  // store's hold above: a user pause outlasts the store's recovery, and a
  // user resume while the store is held lets syncing go on only once the
  // store takes writes again. `paused` / `resumed` run once, on the sync
  // manager's queue or at once on this thread when no manager runs.
  void pauseByUser(std::function<void()> paused);
  void resumeByUser(std::function<void()> resumed);

  EngineAssembly* assembly() { return assembly_.get(); }

  // Runs `change` with the sync manager: now when the engine has started,
  // otherwise right after the next startupModules(). Dropped after
  // shutdown().
  void whenRunning(std::function<void(SyncManager&)> change);

 private:
  DBAccessor& db_;
  MovariAPIClient& client_;
  QVLogger& logger_;
  Clock& clock_;
  SyncHub* hub_ = nullptr;
  SerialQueue pushQueue_;
  std::unique_ptr<EngineAssembly> assembly_;
  bool stopped_ = false;
  bool held_ = false;          // pauseSyncing() without resumeSyncing() yet
  bool userPaused_ = false;    // pauseByUser() without resumeByUser() yet
  bool startPending_ = false;  // a start asked for while held
  std::string teamSpaceIcon_;
  std::vector<std::function<void(SyncManager&)>> waiting_;
};

}  // namespace vx
