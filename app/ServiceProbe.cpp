#include "app/ServiceProbe.h"

namespace vx {

ServiceProbe::ServiceProbe(MovariAPIClient& client)
    : client_(client),
      queue_("com.movari.probeQueue"),
      push_(client, client.config().pushURL, queue_) {}

ServiceProbe::~ServiceProbe() = default;

}  // namespace vx
