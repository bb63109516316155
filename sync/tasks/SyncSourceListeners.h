// What the sync sources need of the engine's change listeners. The listeners
// live above this layer; the engine implements this interface for them and
// hands it to SyncSourceDataManager.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vx {

class SyncSourceListeners {
 public:
  virtual ~SyncSourceListeners() = default;
  // Starts the local listener on `paths`, ignoring changes under `excluded`.
  virtual void startLocal(const std::vector<std::string>& paths,
                          const std::vector<std::string>& excluded) = 0;
  // Starts the server listener on the own space and the team spaces.
  virtual void startServer(int64_t curUserID, const std::vector<int64_t>& otherTargetUserIDs) = 0;
  // Stops the local listener, then the server listener.
  virtual void stopAll() = 0;
  // Adds / drops a team space on the push channel.
  virtual void addConn(int64_t targetUserID, bool forceConn) = 0;
  virtual void removeConn(int64_t targetUserID) = 0;
};

}  // namespace vx
