/*
 * Converts between date texts and Date values; parsing goes through the C library's local-time
 * calendar.
 */
#include "sdk/CastDateText.h"

#include <ctime>

namespace vx {

std::optional<Date> castDateFromText(const std::string& text) {
  std::tm tm{};
  const char* end = ::strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  // strptime stops where the format ends, so leftover text, as in "2024-01-02 03:04:05Z", is
  // refused.
  if (!end || *end != '\0') return std::nullopt;
  tm.tm_isdst = -1;  // let the time zone decide
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1) && tm.tm_year != 69) return std::nullopt;
  return dateFromMillis(static_cast<int64_t>(t) * 1000);
}

std::string castDateText(Date date) { return toDateTimeString(date); }

}  // namespace vx
