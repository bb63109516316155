// The details of one share link. Filling sets every field, so a key missing
// from the dictionary resets its field (texts absent, numbers 0, flag false,
// createTime the start of 1970).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/base/DateExtension.h"
#include "foundation/records/MovariBaseModel.h"

namespace vx {

class QVShareInfo : public MovariBaseModel {
 public:
  std::optional<std::string> name;
  std::optional<std::string> userName;  // the sharer
  std::optional<std::string> url;
  int64_t fileType = 0;
  int64_t totalSize = 0;  // bytes
  int64_t shareType = 0;
  uint64_t downloadCount = 0;
  Date createTime{};  // "createTime" milliseconds, truncated to whole seconds
  bool hasPassword = false;

  void setFromDictionaryByCustom(const nlohmann::json& dict) override;
  std::string description() const override { return "QVShareInfo"; }
};

}  // namespace vx
