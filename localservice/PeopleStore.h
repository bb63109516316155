// People: account search, relation lists, the network-drive admission list
// and user pictures. Thread-safe: database units under the database lock,
// the pictures under their own mutex.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "localservice/AccountStore.h"
#include "localservice/Database.h"
#include "localservice/ServiceClock.h"

namespace movari::local {

struct RelationMember {
  int64_t memberID = 0;
  int32_t relationType = 0;
  std::string name;  // the member's display name
  std::string description;
};

class PeopleStore {
 public:
  PeopleStore(Database& db, const ServiceClock& clock) : db_(db), clock_(clock) {}

  // Accounts whose name or display name holds `keyword` (all when empty), by
  // identifier, from row `offset`, at most `limit`.
  std::vector<Account> search(const std::string& keyword, int64_t offset, int64_t limit) const;

  bool addRelation(int64_t accountID, int32_t type, int64_t memberID);
  int removeRelations(int64_t accountID, int32_t type, const std::vector<int64_t>& memberIDs);
  std::optional<RelationMember> relation(int64_t accountID, int32_t type, int64_t memberID) const;
  bool setRelationDescription(int64_t accountID, int32_t type, int64_t memberID,
                              const std::string& description);
  // One page (from 1) of the relation list and the number of pages.
  std::vector<RelationMember> relations(int64_t accountID, int32_t type, int64_t page,
                                        int64_t perPage, int64_t& pages) const;

  // Accounts are admitted to the network drive unless denied.
  void setNetworkDriveAdmitted(int64_t accountID, bool admitted);
  bool networkDriveAdmitted(int64_t accountID) const;

  void setPicture(int64_t accountID, std::string bytes);
  // The account's picture; a built-in 1x1 PNG when none was set.
  std::string picture(int64_t accountID) const;

 private:
  Database& db_;
  const ServiceClock& clock_;
  mutable std::mutex pictureMutex_;
  std::map<int64_t, std::string> pictures_;
};

}  // namespace movari::local
