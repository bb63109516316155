// One receiver of an inbox package.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/records/MovariBaseModel.h"

namespace vx {

class InboxPersonInfo : public MovariBaseModel {
 public:
  int64_t userID = 0;
  std::string userName;

  // Reads "id" and "name".
  void setFromDictionaryByCustom(const nlohmann::json& dict) override;
  std::string description() const override { return "InboxPersonInfo"; }
};

}  // namespace vx
