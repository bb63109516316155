/*
 * Fills a storage record from a JSON object and describes its members in a shared table built on
 * first use. The constructor registers the same eight names that the table binds, so a new member
 * has to be added in both places as well as in the reader.
 */
#include "sdk/QuotaInfo.h"

#include "sdk/RecordFields.h"

namespace vx {

QuotaInfo::QuotaInfo() {
  for (const char* k : {"type", "userID", "maxQuota", "currentQuota", "recyleQuota",
                        "maxGroupQuota", "currentGroupQuota", "name"})
    addKey(k);
}

void QuotaInfo::initWithDictionary(const nlohmann::json& d) {
  fields::readInt32(d, "type", type);
  fields::readInt64(d, "currentQuota", currentQuota);
  fields::readInt64(d, "maxQuota", maxQuota);
  fields::readInt64(d, "recyleQuota", recyleQuota);
  fields::readInt64(d, "maxGroupQuota", maxGroupQuota);
  fields::readInt64(d, "currentGroupQuota", currentGroupQuota);
  // The incoming key is "id", while the registered key and the property table call the same member
  // "userID"; the two names are not interchangeable.
  fields::readInt64(d, "id", userID);
  fields::readText(d, "name", name);
}

const ModelPropertyTable& QuotaInfo::properties() const {
  static const ModelPropertyTable table =
      ModelPropertyTableBuilder<QuotaInfo>()
          .add("type", &QuotaInfo::type)
          .add("userID", &QuotaInfo::userID)
          .add("maxQuota", &QuotaInfo::maxQuota)
          .add("currentQuota", &QuotaInfo::currentQuota)
          .add("recyleQuota", &QuotaInfo::recyleQuota)
          .add("maxGroupQuota", &QuotaInfo::maxGroupQuota)
          .add("currentGroupQuota", &QuotaInfo::currentGroupQuota)
          .add("name", &QuotaInfo::name)
          .build();
  return table;
}

}  // namespace vx
