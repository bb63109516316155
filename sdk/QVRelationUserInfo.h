// One member of a relation list.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/records/MovariBaseModel.h"

namespace vx {

class QVRelationUserInfo : public MovariBaseModel {
 public:
  std::string relationName;
  int64_t relationID = 0;
  int64_t relationUserID = 0;
  int32_t relationType = 0;
  std::string memberDescription;
  std::string photoAddr;  // the member's picture address

  // Reads "relationName", "relationId", "relationUserid", "relationType",
  // "memberDescription", "photoAddr".
  void setFromDictionaryByCustom(const nlohmann::json& dict) override;
  std::string description() const override { return "QVRelationUserInfo"; }
};

}  // namespace vx
