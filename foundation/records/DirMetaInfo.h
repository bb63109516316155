// Folder metadata of a service reply (listing, search, folder creation).
// Used inside the service client only. Plain value, no lock.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "foundation/records/MovariBaseModel.h"

namespace vx {

class DirMetaInfo : public MovariBaseModel {
 public:
  int64_t dirID = 0;
  std::string dirName;
  std::string dirModifyTime;  // as the service sends it

  // Reads "id", "name" and "modifyTime".
  void setFromDictionaryByCustom(const nlohmann::json& dict) override;
  // -1, 0 or 1: the names compared with case ignored.
  int compare(const DirMetaInfo& other) const;

  // Keyed archive: "dirID", "dirName", "dirModifyTime"; a missing entry
  // restores the default.
  nlohmann::json encode() const;
  static DirMetaInfo decode(const nlohmann::json& archive);
};

}  // namespace vx
