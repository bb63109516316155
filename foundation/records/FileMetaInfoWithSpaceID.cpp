/*
 * Nests the file's own archive beside the space id. When "fileMetaInfo" is absent, member() yields
 * null and the nested decode returns a default file.
 */
#include "foundation/records/FileMetaInfoWithSpaceID.h"

#include "foundation/records/JsonRead.h"

namespace vx {

nlohmann::json FileMetaInfoWithSpaceID::encode() const {
  return {{"spaceID", spaceID}, {"fileMetaInfo", fileMetaInfo.encode()}};
}

FileMetaInfoWithSpaceID FileMetaInfoWithSpaceID::decode(const nlohmann::json& archive) {
  FileMetaInfoWithSpaceID f;
  json::readInt64(archive, "spaceID", f.spaceID);
  f.fileMetaInfo = FileMetaInfo::decode(json::member(archive, "fileMetaInfo"));
  return f;
}

}  // namespace vx
