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

// The manager has one paused state; this side keeps the two reasons for it
// (the user, the store) and resumes it only when neither holds any more.
// The store's hold never replaces the user's pause callback.
void SyncEngine::pauseSyncing() {
  if (stopped_) return;
  if (!held_ && !userPaused_ && assembly_) assembly_->manager->pause(nullptr);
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
  if (assembly_ && !userPaused_) assembly_->manager->resume(nullptr);
}

void SyncEngine::pauseByUser(std::function<void()> paused) {
  if (stopped_ || !assembly_ || !assembly_->manager) {
    // Nothing runs that could be stopped.
    if (paused) paused();
    return;
  }
  userPaused_ = true;
  assembly_->manager->pause(std::move(paused));
}

void SyncEngine::resumeByUser(std::function<void()> resumed) {
  if (stopped_ || !assembly_ || !assembly_->manager) return;
  userPaused_ = false;
  if (held_) {
    // The store still cannot take writes: its recovery resumes syncing.
    if (resumed) resumed();
    return;
  }
  assembly_->manager->resume(std::move(resumed));
}

}  // namespace vx
