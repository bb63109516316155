// EngineControl over the whole sync engine (EngineAssembly), built at the
// first start, when the store knows the signed-in user.
//
// Threading: main thread. Ownership: the parts must outlive it; setHub()
// before the first start.
#pragma once

#include <memory>
#include <string>

#include "app/EngineControl.h"
#include "foundation/base/QVLogger.h"
#include "foundation/dispatch/SerialQueue.h"
#include "foundation/store/DBAccessor.h"
#include "sdk/MovariAPIClient.h"
#include "sync/tasks/SyncHub.h"

namespace vx {

class EngineAssembly;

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

  EngineAssembly* assembly() { return assembly_.get(); }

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
  bool startPending_ = false;  // a start asked for while held
  std::string teamSpaceIcon_;
};

}  // namespace vx
