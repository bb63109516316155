// NetworkProbe against the service: the API server through the client's
// status command, the push server through a push client of its own (so a
// probe never disturbs the engine's long poll). The push probe connects as
// the user the API client is signed in as: the engine's push client forgets
// its user when the engine stops on a network loss, and the push server
// refuses a connect for nobody, so a probe as user 0 would never succeed.
//
// When the API server cannot be reached and the user set a proxy by hand,
// the probe tries a plain connection to that proxy; when that fails too the
// status tooltip names the proxy under the connecting line ("连接中..." and
// "代理服务器无法连接：host:port"), so the user sees why the client stays
// offline. The connecting line is the tooltip's error, which hides every
// other slot, so the proxy line goes into that same slot; a later probe
// that reaches the proxy puts the plain connecting line back, and the
// engine's next finish clears it all.
//
// Threading: both calls block; call them from a background queue.
#pragma once

#include "app/NetworkProbe.h"
#include "foundation/base/QVLogger.h"
#include "foundation/dispatch/SerialQueue.h"
#include "sdk/MovariAPIClient.h"
#include "sdk/MovariPushAPIClient.h"

namespace vx {

inline constexpr const char* kProxyUnreachableTooltip = "代理服务器无法连接：%@:%d";

class ServiceProbe final : public NetworkProbe {
 public:
  ServiceProbe(MovariAPIClient& client, QVLogger& logger);
  ~ServiceProbe() override;

  int32_t apiServerStatus() override;
  int32_t pushServerStatus() override;

 private:
  void reportUnreachableProxy();

  MovariAPIClient& client_;
  QVLogger& logger_;
  SerialQueue queue_;
  MovariPushAPIClient push_;
};

}  // namespace vx
