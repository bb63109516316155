// One entry of a file's chunk list as the client announces it to the service
// (pre-add and chunk-delta requests) and as the service answers it.
//
// A new entry has every number 0 (the neighbour identifiers too, not -1),
// every flag false and no MD5. Plain value, no lock.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "foundation/records/MovariBaseModel.h"

namespace vx {

class QVChunkDeltaInfo : public MovariBaseModel {
 public:
  int64_t weakCheckSum = 0;  // the 32-bit weak checksum
  std::string MD5;
  int64_t length = 0;
  int64_t chunkID = 0;         // the service's, or the client's temporary one
  bool isTmp = false;          // chunkID is temporary
  int64_t pioneerChunkID = 0;  // -1 for none
  bool isPTmp = false;
  int64_t succeedingChunkID = 0;  // -1 for none
  bool isSTmp = false;
  bool needUpload = false;
  int64_t operation = 0;

  // Reads "checkSum", "md5", "size", "id", "pre", "generPre", "next",
  // "generNext", "needUpload" and "operation"; isTmp stays false.
  void setFromDictionaryByCustom(const nlohmann::json& dict) override;

  // The entry as a request writes it: "checkSum" unsigned, "md5", "size",
  // "needUpload", "operation", "pre", "generPre", "next", "generNext", and
  // "index" = chunkID for a temporary identifier, else "id" = chunkID with
  // "index" 0.
  nlohmann::json toRequestJSON() const;
};

}  // namespace vx
