/*
 * Fills a relation member from a dictionary; the key spellings must stay exact, as "relationId"
 * and "relationUserid" differ in the case of their I.
 */
#include "sdk/QVRelationUserInfo.h"

#include "sdk/RecordFields.h"

namespace vx {

void QVRelationUserInfo::setFromDictionaryByCustom(const nlohmann::json& d) {
  fields::readText(d, "relationName", relationName);
  fields::readInt64(d, "relationId", relationID);
  fields::readInt64(d, "relationUserid", relationUserID);
  fields::readInt32(d, "relationType", relationType);
  fields::readText(d, "memberDescription", memberDescription);
  fields::readText(d, "photoAddr", photoAddr);
}

}  // namespace vx
