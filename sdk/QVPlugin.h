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
  // The feature's settings (for the network drive the entry "password");
  // null when absent.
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
