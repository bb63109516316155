// What the call families share: the options, the clock and the stores.
// Everything it points to outlives the HTTP front that serves the calls.
#pragma once

#include "localservice/AccountStore.h"
#include "localservice/GroupStore.h"
#include "localservice/LocalService.h"
#include "localservice/ReportStore.h"
#include "localservice/ServiceClock.h"
#include "localservice/TokenStore.h"

namespace movari::local {

class FileStore;
class PushHub;

struct ServiceContext {
  const ServiceOptions& options;
  ServiceClock& clock;
  AccountStore& accounts;
  TokenStore& tokens;
  ReportStore& reports;

  // Team spaces and the push channel; set by the service before serving.
  GroupStore* groups = nullptr;
  PushHub* push = nullptr;
  // The file store (folders, files, versions, chunks); set before serving.
  FileStore* files = nullptr;

  // Whether the account may address the space: its own personal space or a
  // team space it is a member of.
  bool canAccessSpace(int64_t accountID, int64_t spaceID) const {
    return spaceID == accountID || (groups && groups->isMember(spaceID, accountID));
  }
};

}  // namespace movari::local
