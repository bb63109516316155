// One asset of the user's album (a photo or another media file stored as a
// file of the user's space), built from one object of an album listing.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "foundation/records/MovariBaseModel.h"

namespace vx {

class Photo : public MovariBaseModel {
 public:
  int64_t photoID = 0;
  int64_t spaceID = 0;
  int64_t resourceID = 0;  // the stored file of the asset
  int64_t resourceVersion = 0;
  std::string name;
  int64_t size = 0;              // bytes
  int64_t captureTimestamp = 0;  // seconds since 1970
  bool isPhoto = false;
  std::string fullName;
  int32_t status = 0;        // non-zero: the service reports the asset deleted
  int64_t modifiedTime = 0;  // seconds since 1970

  // Reads "photoID", "spaceId", "fileId", "version", "name", "size",
  // "originalTime" (ms, stored as seconds truncated toward zero), "fileType"
  // (isPhoto when 1), "fullName", "status", "modifyTime" (ms, stored as
  // seconds truncated toward zero).
  void setFromDictionaryByCustom(const nlohmann::json& dict) override;

  // Keyed archive under the field names, in declaration order.
  nlohmann::json encodeWithCoder() const;
  static Photo initWithCoder(const nlohmann::json& archive);

  std::string description() const override { return "Photo"; }
};

}  // namespace vx
