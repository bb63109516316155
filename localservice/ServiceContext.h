// What the call families share: the options, the clock and the stores.
// Everything it points to outlives the HTTP front that serves the calls.
#pragma once

#include "localservice/AccountStore.h"
#include "localservice/LocalService.h"
#include "localservice/ReportStore.h"
#include "localservice/ServiceClock.h"
#include "localservice/TokenStore.h"

namespace movari::local {

struct ServiceContext {
  const ServiceOptions& options;
  ServiceClock& clock;
  AccountStore& accounts;
  TokenStore& tokens;
  ReportStore& reports;

  // Whether the account may address the space: its own personal space. Team
  // spaces join here once the service keeps them.
  bool canAccessSpace(int64_t accountID, int64_t spaceID) const { return spaceID == accountID; }
};

}  // namespace movari::local
