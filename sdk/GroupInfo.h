// A team space the user belongs to, as the group listing reports it; the
// engine turns each one into a sync source.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/records/MovariBaseModel.h"

namespace vx {

class GroupInfo : public MovariBaseModel {
 public:
  int64_t groupID = 0;  // the team space's user (space) identifier
  std::string groupName;
  int64_t groupOwnerID = 0;
  std::string groupOwnerName;
  std::string groupModifyTime;  // as the service sends it

  // Reads "groupUserId", "userNick", "userId", "groupOwnerName", "gmtModified".
  void setFromDictionaryByCustom(const nlohmann::json& dict) override;

  // -1, 0 or 1 as groupID is smaller than, equal to or larger than other's.
  int compareByID(const GroupInfo& other) const {
    return groupID < other.groupID ? -1 : (groupID > other.groupID ? 1 : 0);
  }

  const ModelPropertyTable& properties() const override;
  std::string description() const override { return "GroupInfo"; }
};

}  // namespace vx
