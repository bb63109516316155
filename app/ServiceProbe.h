// NetworkProbe against the service: the API server through the client's
// status command, the push server through a push client of its own (so a
// probe never disturbs the engine's long poll).
//
// Threading: both calls block; call them from a background queue.
#pragma once

#include "app/NetworkProbe.h"
#include "foundation/dispatch/SerialQueue.h"
#include "sdk/MovariAPIClient.h"
#include "sdk/MovariPushAPIClient.h"

namespace vx {

class ServiceProbe final : public NetworkProbe {
 public:
  explicit ServiceProbe(MovariAPIClient& client);
  ~ServiceProbe() override;

  int32_t apiServerStatus() override { return client_.testAPIServerStatus(); }
  int32_t pushServerStatus() override { return push_.testPushServerStatus(); }

 private:
  MovariAPIClient& client_;
  SerialQueue queue_;
  MovariPushAPIClient push_;
};

}  // namespace vx
