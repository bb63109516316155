// DirMetaInfo tagged with the id of the space it came from, for listings
// that mix spaces. For the personal space that id is the user's own id.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>

#include "foundation/records/DirMetaInfo.h"

namespace vx {

class DirMetaInfoWithSpaceID {
 public:
  DirMetaInfoWithSpaceID() = default;
  DirMetaInfoWithSpaceID(int64_t userID, DirMetaInfo dirInfo)
      : spaceID(userID), dirMetaInfo(std::move(dirInfo)) {}

  int64_t spaceID = 0;
  DirMetaInfo dirMetaInfo;

  // Keyed archive: "spaceID" and "dirMetaInfo" (the nested record's archive).
  nlohmann::json encode() const;
  static DirMetaInfoWithSpaceID decode(const nlohmann::json& archive);
};

}  // namespace vx
