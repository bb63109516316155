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
  if (held_) {
    // The store cannot take writes: the start waits for resumeSyncing().
    startPending_ = true;
    return;
  }
  if (!assembly_) {
    assembly_ = std::make_unique<EngineAssembly>(db_, client_, logger_, clock_, *hub_, pushQueue_);
    if (!teamSpaceIcon_.empty()) assembly_->sources.setFolderIconImage(teamSpaceIcon_);
  }
  assembly_->manager->startupModules();
  // The manager's entry points queue behind its start, so each change is
  // handled by the running engine.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& change : waiting) change(*assembly_->manager);
}

void SyncEngine::whenRunning(std::function<void(SyncManager&)> change) {
  if (stopped_ || !change) return;
  if (assembly_) {
    change(*assembly_->manager);
    return;
  }
  waiting_.push_back(std::move(change));
}

std::string SyncEngine::rootPath() const {
  return assembly_ ? assembly_->sources.sharedRootPath() : std::string();
}

void SyncEngine::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  if (assembly_) assembly_->stop();
  assembly_.reset();
  waiting_.clear();
  pushQueue_.shutdown();
}

void SyncEngine::pauseSyncing() {
  if (stopped_) return;
  if (!held_ && assembly_) assembly_->manager->pause(nullptr);
  held_ = true;
}

void SyncEngine::resumeSyncing() {
  if (stopped_ || !held_) return;
  held_ = false;
  if (startPending_) {
    startPending_ = false;
    startupModules();
    return;
  }
  if (assembly_) assembly_->manager->resume(nullptr);
}

}  // namespace vx
