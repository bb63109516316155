/*
 * Fills a share record field by field from one JSON object; the readers' results are not checked,
 * so a missing key leaves its member unchanged instead of failing the record.
 */
#include "sdk/ShareInfo.h"

#include "sdk/RecordFields.h"

namespace vx {

void ShareInfo::setFromDictionaryByCustom(const nlohmann::json& d) {
  fields::readInt64(d, "id", shareID);
  fields::readInt64(d, "sourceId", resourceID);
  fields::readText(d, "name", name);
  fields::readText(d, "siteUrl", siteUrl);
  fields::readFlag(d, "isFolder", isFolder);
  fields::readText(d, "gmtCreate", shareCreateTime);
  fields::readText(d, "gmtModified", shareModifyTime);
  fields::readInt64(d, "downloadCount", downloadCount);
  fields::readText(d, "sharePassword", sharePassword);
}

}  // namespace vx
