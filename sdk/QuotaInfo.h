// The used and total space of the personal space (type 1) or one team space
// (type 2). A new record registers its eight key names, so it archives and
// exports under exactly those names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/records/MovariBaseModel.h"

namespace vx {

class QuotaInfo : public MovariBaseModel {
 public:
  int32_t type = 0;  // 1 personal space, 2 team space
  int64_t userID = 0;
  int64_t maxQuota = 0;
  int64_t currentQuota = 0;
  int64_t recyleQuota = 0;
  int64_t maxGroupQuota = 0;
  int64_t currentGroupQuota = 0;
  std::optional<std::string> name;

  QuotaInfo();

  // Reads "type", "currentQuota", "maxQuota", "recyleQuota",
  // "maxGroupQuota", "currentGroupQuota", "id" (userID) and "name"; not the
  // generic fill.
  void initWithDictionary(const nlohmann::json& dict) override;
  // The same reading (the custom builders give the same record).
  void setFromDictionaryByCustom(const nlohmann::json& dict) override { initWithDictionary(dict); }

  const ModelPropertyTable& properties() const override;
  std::string description() const override { return "QuotaInfo"; }
};

}  // namespace vx
