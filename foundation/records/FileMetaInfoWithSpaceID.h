// FileMetaInfo tagged with the id of the space it came from, for listings
// that mix spaces. For the personal space that id is the user's own id.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>

#include "foundation/records/FileMetaInfo.h"

namespace vx {

class FileMetaInfoWithSpaceID {
 public:
  FileMetaInfoWithSpaceID() = default;
  FileMetaInfoWithSpaceID(int64_t userID, FileMetaInfo fileInfo)
      : spaceID(userID), fileMetaInfo(std::move(fileInfo)) {}

  // The photo's space and its file (see FileMetaInfo::initWithPhoto).
  template <typename P>
  static FileMetaInfoWithSpaceID initWithPhoto(const P& photo) {
    return FileMetaInfoWithSpaceID(photo.spaceID, FileMetaInfo::initWithPhoto(photo));
  }

  int64_t spaceID = 0;
  FileMetaInfo fileMetaInfo;

  // Keyed archive: "spaceID" and "fileMetaInfo".
  nlohmann::json encode() const;
  static FileMetaInfoWithSpaceID decode(const nlohmann::json& archive);
};

}  // namespace vx
