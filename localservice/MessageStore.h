// Messages of the service to its users, kept until fetched once.
// Thread-safe: every operation is one unit under the database lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "localservice/Database.h"
#include "localservice/ServiceClock.h"

namespace movari::local {

struct ServiceMessage {
  int64_t id = 0;
  std::string message;
  std::string url;
  bool isSSO = false;
};

class MessageStore {
 public:
  MessageStore(Database& db, const ServiceClock& clock) : db_(db), clock_(clock) {}

  // The new message's identifier, 0 when it could not be stored.
  int64_t add(int64_t accountID, const std::string& message, const std::string& url, bool isSSO);
  // The account's messages not fetched before, oldest first; they count as
  // delivered from now on.
  std::vector<ServiceMessage> takePending(int64_t accountID);

 private:
  Database& db_;
  const ServiceClock& clock_;
};

}  // namespace movari::local
