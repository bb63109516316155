// The service's answer to an update check.
#pragma once

#include <string>

#include "foundation/records/MovariBaseModel.h"

namespace vx {

class AppVersionInfo : public MovariBaseModel {
 public:
  bool isForceUpdate = false;
  std::string serverVersion;
  std::string featureDescription;
  std::string downloadURL;

  // Reads "isForceUpdate", "serverVersion", "featureDescription",
  // "downloadUrl" (that spelling only).
  void setFromDictionaryByCustom(const nlohmann::json& dict) override;
  // Copies the four fields of `other` into this record.
  void setData(const AppVersionInfo& other);
  const ModelPropertyTable& properties() const override;
  std::string description() const override { return "AppVersionInfo"; }
};

}  // namespace vx
