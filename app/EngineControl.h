// The sync engine as the hub drives it. SyncEngine is the application's
// implementation (the whole engine built on first start); tests record.
//
// Threading: startupModules() and shutdown() from the main thread.
#pragma once

#include <string>

namespace vx {

class EngineControl {
 public:
  virtual ~EngineControl() = default;
  // (Re)starts syncing for the store's current user.
  virtual void startupModules() = 0;
  // The root folder of the running engine ("" before its first start).
  virtual std::string rootPath() const = 0;
  // Stops the engine for good (end of the process).
  virtual void shutdown() = 0;
  // Holds syncing while the store cannot take writes (nothing is sent or
  // changed meanwhile); resumeSyncing() lets it go on. Both are harmless
  // before the first start.
  virtual void pauseSyncing() = 0;
  virtual void resumeSyncing() = 0;
};

}  // namespace vx
