/*
 * Copies one receiver's identifier and name from its JSON object into the record.
 */
#include "sdk/InboxPersonInfo.h"

#include "sdk/RecordFields.h"

namespace vx {

void InboxPersonInfo::setFromDictionaryByCustom(const nlohmann::json& d) {
  fields::readInt64(d, "id", userID);
  fields::readText(d, "name", userName);
}

}  // namespace vx
