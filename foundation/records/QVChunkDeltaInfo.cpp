/*
 * Converts a chunk entry from a reply into fields and from fields into a request; the two
 * directions are not mirror images, since filling neither reads "index" nor sets isTmp.
 */
#include "foundation/records/QVChunkDeltaInfo.h"

#include "foundation/records/RecordJson.h"

namespace vx {

void QVChunkDeltaInfo::setFromDictionaryByCustom(const nlohmann::json& dict) {
  records::readInteger(dict, "checkSum", weakCheckSum);
  records::readText(dict, "md5", MD5);
  records::readInteger(dict, "size", length);
  records::readInteger(dict, "id", chunkID);
  records::readInteger(dict, "pre", pioneerChunkID);
  records::readFlag(dict, "generPre", isPTmp);
  records::readInteger(dict, "next", succeedingChunkID);
  records::readFlag(dict, "generNext", isSTmp);
  records::readFlag(dict, "needUpload", needUpload);
  records::readInteger(dict, "operation", operation);
}

// Narrowing the checksum to 32 bits before widening stops a negative value from sign-extending: -1
// is written as 4294967295.
nlohmann::json QVChunkDeltaInfo::toRequestJSON() const {
  nlohmann::json j;
  // The checksum is a 32-bit unsigned value on the wire.
  j["checkSum"] = static_cast<uint64_t>(static_cast<uint32_t>(weakCheckSum));
  j["md5"] = MD5;
  j["size"] = length;
  j["needUpload"] = needUpload;
  j["operation"] = operation;
  // A temporary chunkID of 7 goes out as "index" 7 without any "id".
  if (isTmp) {
    j["index"] = chunkID;
  } else {
    j["id"] = chunkID;
    j["index"] = 0;
  }
  j["pre"] = pioneerChunkID;
  j["generPre"] = isPTmp;
  j["next"] = succeedingChunkID;
  j["generNext"] = isSTmp;
  return j;
}

}  // namespace vx
