/*
 * Builds the push channel's request addresses and turns its replies into usable values. A reply
 * body goes through parseReply, its connection identifier through sidInRange and sidText, and that
 * text returns to the service in pollURL. Cast content takes a separate path, where the text is
 * repaired before parsing and its dates are rewritten before Demo reads them.
 */
#include "sdk/PushWire.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/base/DateExtension.h"
#include "foundation/base/StringExtension.h"
#include "foundation/records/JsonRead.h"
#include "foundation/records/RecordJson.h"
#include "sdk/CastDateText.h"

namespace vx::push {

std::string connURL(const std::string& base, int64_t userID) {
  return base + "?cmd=" + kConnString + "&nick=" + std::to_string(userID);
}

std::string pollURL(const std::string& base, int64_t userID, const std::string& sid,
                    const std::string& cidString) {
  return base + "?cmd=" + kPollingString + "&nick=" + std::to_string(userID) +
         "&sid=" + urlEncoded(sid) + "&cid=" + cidString;
}

bool sidInRange(const nlohmann::json& sid) {
  if (sid.is_number_unsigned()) {
    // 9223372036854775807 passes; one more is refused.
    return sid.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  }
  if (sid.is_number_float()) {
    // [-2^63, 2^63): the doubles that convert to a 64-bit integer.
    const double d = sid.get<double>();
    // The upper bound is exclusive because 2^63 is itself a double but doesn't fit; NaN fails both
    // comparisons.
    return d >= -9223372036854775808.0 && d < 9223372036854775808.0;
  }
  return true;
}

std::string sidText(const nlohmann::json& sid) {
  if (sid.is_string()) return sid.get<std::string>();
  // Must precede the cast below, since converting an out-of-range double to int64_t is undefined.
  if (!sidInRange(sid)) return std::string();
  if (sid.is_number_integer()) return sid.dump();
  if (sid.is_number_float()) {
    // A whole number written with a fraction ("12.0") still names session 12.
    const double d = sid.get<double>();
    if (d == std::trunc(d)) return std::to_string(static_cast<int64_t>(d));
    return sid.dump();
  }
  return std::string();
}

std::string replaceSingleQuotes(std::string_view body) {
  std::string out(body);
  std::replace(out.begin(), out.end(), '\'', '"');
  return out;
}

std::optional<nlohmann::json> parseReply(std::string_view body) {
  nlohmann::json j = json::parse(replaceSingleQuotes(body));
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

std::string repairCastContent(std::string_view content) {
  std::string s;
  s.reserve(content.size());
  for (char c : content) {
    if (c != '\\') s.push_back(c);
  }
  // Matches only once the backslashes are gone: \"}\",\"fileId becomes "}","fileId above, then
  // '}","fileId below.
  static constexpr std::string_view kPattern = "\"}\",\"fileId";
  for (size_t at = s.find(kPattern); at != std::string::npos; at = s.find(kPattern, at + 1)) {
    s[at] = '\'';
  }
  return s;
}

Demo demoFromCastContent(std::string_view content) {
  nlohmann::json dict = json::parse(repairCastContent(content));
  // Keyed assignment below needs an object; on an array it would throw.
  if (dict.is_discarded() || !dict.is_object()) dict = nlohmann::json::object();
  for (const char* key : {"demoCreated", "gmtModified"}) {
    int64_t millis = 0;
    records::readInteger(dict, key, millis);
    // Drops the millisecond part, so 1999 becomes 1000 before formatting.
    dict[key] = castDateText(dateFromMillis(millis / 1000 * 1000));
  }
  return Demo::initWithDictionary(dict);
}

}  // namespace vx::push
