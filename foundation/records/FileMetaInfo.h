// What a service reply (file listing or album photo) says about a file.
// Only the sdk builds and consumes it; the engine works with QVFileInfo.
// Value type without locking.
#pragma once

#include <cstdint>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

#include "foundation/records/MovariBaseModel.h"

namespace vx {

class FileMetaInfo : public MovariBaseModel {
 public:
  int64_t fileID = 0;
  std::string fileName;        // without the extension
  std::string fileExt;         // without the dot
  std::string fileModifyTime;  // as the service sends it
  int64_t fileSize = 0;
  std::string fileMD5;
  int64_t fileVersion = 0;

  // Reads "id", "fileName", "extension", "modifyTime", "size", "md5", "version".
  void setFromDictionaryByCustom(const nlohmann::json& dict) override;
  // -1, 0 or 1: by name, then by extension, case ignored.
  int compare(const FileMetaInfo& other) const;
  // The size as a short text: "%lld B", "%.1f KB", "%.1f MB" or "%.1f G".
  std::string getFileSize() const;

  // The file of an album photo. `P` is the photo record of the service
  // client: it offers resourceID, resourceVersion, size, name and
  // modifiedTime (seconds since 1970).
  template <typename P>
  static FileMetaInfo initWithPhoto(const P& photo) {
    FileMetaInfo info;
    info.fileID = photo.resourceID;
    info.fileVersion = photo.resourceVersion;
    info.fileSize = photo.size;
    splitName(photo.name, info.fileName, info.fileExt);
    info.fileModifyTime = localTimeText(static_cast<int64_t>(photo.modifiedTime));
    return info;
  }

  // Keyed archive under the field names; a missing entry restores the default.
  nlohmann::json encode() const;
  static FileMetaInfo decode(const nlohmann::json& archive);

  // `full` split at its path extension: "b.tar.gz" -> "b.tar" and "gz",
  // "README" -> "README" and "".
  static void splitName(const std::string& full, std::string& name, std::string& ext);
  // Seconds since 1970 as local time "yyyy-MM-dd HH:mm:ss".
  static std::string localTimeText(int64_t seconds);
};

}  // namespace vx
