/*
 * Nests the folder's own archive beside the space id. When "dirMetaInfo" is absent, member()
 * yields null and the nested decode returns a default folder.
 */
#include "foundation/records/DirMetaInfoWithSpaceID.h"

#include "foundation/records/JsonRead.h"

namespace vx {

nlohmann::json DirMetaInfoWithSpaceID::encode() const {
  return {{"spaceID", spaceID}, {"dirMetaInfo", dirMetaInfo.encode()}};
}

DirMetaInfoWithSpaceID DirMetaInfoWithSpaceID::decode(const nlohmann::json& archive) {
  DirMetaInfoWithSpaceID d;
  json::readInt64(archive, "spaceID", d.spaceID);
  d.dirMetaInfo = DirMetaInfo::decode(json::member(archive, "dirMetaInfo"));
  return d;
}

}  // namespace vx
