/*
 * Maps a group listing entry onto GroupInfo and describes the members in a property table built
 * once and shared by all instances. The service's keys and the member names differ, so each
 * pairing is spelled out.
 */
#include "sdk/GroupInfo.h"

#include "sdk/RecordFields.h"

namespace vx {

void GroupInfo::setFromDictionaryByCustom(const nlohmann::json& d) {
  // "groupUserId" is the group's own identifier, while "userId" below is its owner's; swapping
  // them would also change the order compareByID() gives.
  fields::readInt64(d, "groupUserId", groupID);
  fields::readText(d, "userNick", groupName);
  fields::readInt64(d, "userId", groupOwnerID);
  fields::readText(d, "groupOwnerName", groupOwnerName);
  fields::readText(d, "gmtModified", groupModifyTime);
}

const ModelPropertyTable& GroupInfo::properties() const {
  static const ModelPropertyTable table = ModelPropertyTableBuilder<GroupInfo>()
                                              .add("groupID", &GroupInfo::groupID)
                                              .add("groupName", &GroupInfo::groupName)
                                              .add("groupOwnerID", &GroupInfo::groupOwnerID)
                                              .add("groupOwnerName", &GroupInfo::groupOwnerName)
                                              .add("groupModifyTime", &GroupInfo::groupModifyTime)
                                              .build();
  return table;
}

}  // namespace vx
