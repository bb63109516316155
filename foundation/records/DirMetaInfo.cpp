/*
 * Maps a folder entry between service JSON, the record and a keyed archive. Incoming replies use
 * "id" and "name" while the archive uses "dirID" and "dirName", so what encode() writes can be
 * read back by decode() but not by setFromDictionaryByCustom().
 */
#include "foundation/records/DirMetaInfo.h"

#include "foundation/records/JsonRead.h"
#include "foundation/records/RecordJson.h"
#include "foundation/records/TextOrder.h"

namespace vx {

void DirMetaInfo::setFromDictionaryByCustom(const nlohmann::json& dict) {
  records::readInteger(dict, "id", dirID);
  records::readText(dict, "name", dirName);
  records::readText(dict, "modifyTime", dirModifyTime);
}

int DirMetaInfo::compare(const DirMetaInfo& other) const {
  return records::compareCanonicalIgnoringCase(dirName, other.dirName);
}

nlohmann::json DirMetaInfo::encode() const {
  return {{"dirID", dirID}, {"dirName", dirName}, {"dirModifyTime", dirModifyTime}};
}

DirMetaInfo DirMetaInfo::decode(const nlohmann::json& archive) {
  DirMetaInfo d;
  json::readInt64(archive, "dirID", d.dirID);
  json::readString(archive, "dirName", d.dirName);
  json::readString(archive, "dirModifyTime", d.dirModifyTime);
  return d;
}

}  // namespace vx
