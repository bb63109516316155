#include "app/SyncEngine.h"

#include "sync/engine/EngineAssembly.h"

namespace vx {

SyncEngine::SyncEngine(DBAccessor& db, MovariAPIClient& client, QVLogger& logger, Clock& clock)
    : db_(db),
      client_(client),
      logger_(logger),
      clock_(clock),
      pushQueue_("com.movari.pushQueue", clock) {}

SyncEngine::~SyncEngine() { shutdown(); }

void SyncEngine::startupModules() {
  if (stopped_ || !hub_) return;
  if (!assembly_) {
    assembly_ = std::make_unique<EngineAssembly>(db_, client_, logger_, clock_, *hub_, pushQueue_);
    if (!teamSpaceIcon_.empty()) assembly_->sources.setFolderIconImage(teamSpaceIcon_);
  }
  assembly_->manager->startupModules();
}

std::string SyncEngine::rootPath() const {
  return assembly_ ? assembly_->sources.sharedRootPath() : std::string();
}

void SyncEngine::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  if (assembly_) assembly_->stop();
  assembly_.reset();
  pushQueue_.shutdown();
}

}  // namespace vx
