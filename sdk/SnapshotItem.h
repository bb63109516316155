// One folder or file of a package's content listing.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/records/MovariBaseModel.h"

namespace vx {

class SnapshotItem : public MovariBaseModel {
 public:
  int64_t itemID = 0;
  bool isFile = false;         // true unless "sourceType" is 1 (a folder)
  std::string relativePath;    // "sourceName"
  uint64_t level = 0;          // JSON numbers only
  std::string lastComponent;   // last path component of relativePath
  std::string fileExtIfExist;  // extension of lastComponent, empty when none
  int64_t size = 0;

  void setFromDictionaryByCustom(const nlohmann::json& dict) override;
  const std::string& getProperTitle() const { return lastComponent; }
  std::string description() const override { return "SnapshotItem"; }
};

}  // namespace vx
