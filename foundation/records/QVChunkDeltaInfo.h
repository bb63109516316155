// Describes one chunk in the delta protocol: we send a list of these when
// registering a new file version (pre-add, chunk delta) and the service
// replies with the same shape, telling us which chunks it still needs.
// Neighbours are linked through pioneer/succeeding ids so the service can
// splice a changed chunk into its list.
//
// Default-constructed: all numbers 0 (neighbour ids included; -1 only when a
// caller sets it), flags false, MD5 empty. Value type without locking.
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
