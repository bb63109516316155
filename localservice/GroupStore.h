// Team spaces and their members in the service's database.
//
// A team space's identifier comes from the same sequence as the account
// identifiers, as the service's space identifiers do, so a space identifier
// names either one account's personal space or one team space.
// Thread-safe: every operation is one unit under the database lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "localservice/Database.h"
#include "localservice/ServiceClock.h"

namespace movari::local {

struct TeamSpace {
  int64_t id = 0;
  std::string name;
  int64_t ownerID = 0;
  std::string ownerName;
  int64_t modifiedMs = 0;
};

// Takes the next identifier of the account sequence (under the caller's
// database lock), so that no account will ever carry it; 0 on failure. Team
// spaces and backup spaces take their identifiers here.
int64_t allocateSpaceID(Database& db);

class GroupStore {
 public:
  GroupStore(Database& db, const ServiceClock& clock) : db_(db), clock_(clock) {}

  // A new team space owned (and joined) by `ownerID`; 0 when the owner is
  // unknown or the name empty.
  int64_t create(int64_t ownerID, const std::string& name);
  // True when the account is now a member (also when it already was).
  bool addMember(int64_t spaceID, int64_t accountID);
  // True when a membership was removed.
  bool removeMember(int64_t spaceID, int64_t accountID);
  bool isMember(int64_t spaceID, int64_t accountID) const;
  bool rename(int64_t spaceID, const std::string& name);
  std::optional<TeamSpace> byID(int64_t spaceID) const;
  // The team spaces the account belongs to, by identifier.
  std::vector<TeamSpace> spacesOf(int64_t accountID) const;
  std::vector<int64_t> members(int64_t spaceID) const;

 private:
  Database& db_;
  const ServiceClock& clock_;
};

}  // namespace movari::local
