// One feature switch of an account (the service calls them plugins); type 2
// is the network drive, status 1 means switched on.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "foundation/records/MovariBaseModel.h"

namespace vx {

class QVPlugin : public MovariBaseModel {
 public:
  std::string pluginName;
  int64_t spaceId = 0;
  int32_t pluginType = 0;
  // Plugin-specific settings object as sent (the network drive keeps its
  // "password" here); JSON null if the reply had none.
  nlohmann::json feature;
  int32_t status = 0;

  // Reads "pluginName", "spaceId", "pluginType", "status", and "features",
  // a JSON text parsed into `feature` (a text that is no JSON object, or a
  // value that is no text, leaves `feature` absent).
  void setFromDictionaryByCustom(const nlohmann::json& dict) override;
  const ModelPropertyTable& properties() const override;
  std::string description() const override { return "QVPlugin"; }
};

}  // namespace vx
