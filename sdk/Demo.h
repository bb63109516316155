// A screen-cast session ("demo"), copied by value. It is not a
// MovariBaseModel because each direction has its own shape: the service
// sends it as a JSON object, we send it back as compact JSON text, and the
// local cache keeps a field-name keyed archive.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "foundation/base/DateExtension.h"
#include "sdk/DemoSession.h"

namespace vx {

class Demo {
 public:
  std::optional<std::string> action;  // "createDemo", "closeDemo", ... or a push event
  std::optional<std::string> listenId;
  std::optional<std::string> sessionId;
  std::optional<std::vector<DemoSession>> demoSessions;
  std::optional<std::string> demoId;  // a decimal number as text
  int64_t demoOwner = 0;
  std::optional<std::string> demoType = std::string("web");  // "desktop" for a screen cast
  std::optional<std::string> desktopInfo;                    // "{streamID:'%@'}"
  int32_t demoPage = 0;
  std::optional<std::string> pagePosition;
  std::optional<std::string> demoStatus;
  int64_t spaceId = 0;
  int64_t fileId = 0;
  int64_t fileVersion = 0;
  std::optional<std::string> contentType;
  std::optional<std::string> splittedSwf;
  int32_t totalPages = 0;
  std::optional<Date> demoCreated;
  std::optional<Date> gmtModified;

  // Reads every field under its own name: texts as they come, 64-bit
  // numbers from JSON numbers, 32-bit numbers from numbers or decimal texts,
  // dates from "yyyy-MM-dd HH:mm:ss"; "demoSessions" (when present) one
  // DemoSession per element. A missing "demoType" gives "web". Values of
  // another kind are ignored.
  static Demo initWithDictionary(const nlohmann::json& dict);

  // Members for the texts and dates that are present and the numbers that
  // are not 0; never "demoSessions".
  std::string JSONString() const;
  nlohmann::json toJSON() const;

  // Every field under its own name (dates as milliseconds, the sessions as
  // their archives); restoring an archive without "demoType" gives "web".
  nlohmann::json encodeWithCoder() const;
  static Demo initWithCoder(const nlohmann::json& archive);
};

}  // namespace vx
