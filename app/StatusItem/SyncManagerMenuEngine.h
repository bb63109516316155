// SyncMenuEngine over the application's SyncManager, with the root folder
// given by the caller (the engine's sync sources know it). The manager must
// outlive this object.
#pragma once

#include <functional>
#include <string>

#include "app/StatusItem/StatusMenuActions.h"
#include "sync/engine/SyncManager.h"

namespace vx {

class SyncManagerMenuEngine final : public SyncMenuEngine {
 public:
  SyncManagerMenuEngine(SyncManager& manager, std::function<std::string()> rootPath)
      : manager_(manager), rootPath_(std::move(rootPath)) {}
  bool isPaused() const override { return manager_.isPaused(); }
  void pause(std::function<void()> paused) override { manager_.pause(std::move(paused)); }
  void resume(std::function<void()> resumed) override { manager_.resume(std::move(resumed)); }
  void revertDiffCheckTime() override { manager_.revertDiffCheckTime(); }
  std::string rootPath() const override { return rootPath_ ? rootPath_() : std::string(); }

 private:
  SyncManager& manager_;
  std::function<std::string()> rootPath_;
};

}  // namespace vx
