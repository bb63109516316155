// One viewer session of a screen cast. Plain value; not a MovariBaseModel.
// Three forms: a dictionary read from the service, compact JSON text written
// to it, and a keyed archive (a JSON object keyed by field name).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "foundation/base/DateExtension.h"

namespace vx {

class DemoSession {
 public:
  std::optional<std::string> demoId;
  std::optional<std::string> sessionId;
  std::optional<std::string> listenId;
  std::optional<Date> sessionCreated;
  std::optional<Date> gmtModified;

  // Texts taken as they come; dates parsed from "yyyy-MM-dd HH:mm:ss" when
  // present. Values of another kind are ignored.
  static DemoSession initWithDictionary(const nlohmann::json& dict);
  // The fields that are present, dates as date texts.
  std::string JSONString() const;
  nlohmann::json toJSON() const;

  // All five fields under their own names (dates as milliseconds).
  nlohmann::json encodeWithCoder() const;
  static DemoSession initWithCoder(const nlohmann::json& archive);
};

}  // namespace vx
