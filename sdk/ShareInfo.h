// One share link of the share list or of a share-creation reply.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/records/MovariBaseModel.h"

namespace vx {

class ShareInfo : public MovariBaseModel {
 public:
  int64_t shareID = 0;
  int64_t resourceID = 0;  // the shared file or folder
  std::string name;
  std::string siteUrl;  // the link
  bool isFolder = false;
  std::string shareCreateTime;  // as sent
  std::string shareModifyTime;  // as sent
  int64_t downloadCount = 0;
  std::string sharePassword;  // the link's access code

  // Reads "id", "sourceId", "name", "siteUrl", "isFolder", "gmtCreate",
  // "gmtModified", "downloadCount", "sharePassword".
  void setFromDictionaryByCustom(const nlohmann::json& dict) override;
  std::string description() const override { return "ShareInfo"; }
};

}  // namespace vx
