// Storage usage for one space: type 1 is the user's own, type 2 a team
// space. The constructor registers the eight key names so that archiving and
// dictionary export write exactly those keys and nothing else.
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
