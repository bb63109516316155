/*
 * Reads integers, texts and flags out of JSON objects, writing the caller's variable only when the
 * value has an accepted kind. Integers also accept quoted numbers, which go through leadingInt64;
 * flags do not accept texts.
 */
#include "foundation/records/RecordJson.h"

#include <cctype>
#include <limits>

#include "foundation/records/JsonRead.h"

namespace vx::records {

int64_t leadingInt64(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate as a negative number so that INT64_MIN is reachable.
  int64_t value = 0;
  bool saturated = false;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    int digit = text[i] - '0';
    if (saturated) continue;
    // Tests before multiplying, because signed overflow is undefined. At -922337203685477580 a
    // next digit of 8 still fits and lands exactly on kMin, while 9 saturates.
    if (value < (kMin + digit) / 10) {
      saturated = true;
      continue;
    }
    value = value * 10 - digit;
  }
  if (saturated) return negative ? kMin : std::numeric_limits<int64_t>::max();
  if (negative) return value;
  // Positive 9223372036854775808 reaches kMin without saturating, and negating that would
  // overflow, so it is clamped here.
  return value == kMin ? std::numeric_limits<int64_t>::max() : -value;
}

bool readInteger(const nlohmann::json& object, std::string_view key, int64_t& out) {
  const auto& v = json::member(object, key);
  if (v.is_string()) {
    // A text without leading digits, even an empty one, overwrites the old value with 0 and counts
    // as read.
    out = leadingInt64(v.get_ref<const std::string&>());
    return true;
  }
  if (v.is_number() || v.is_boolean()) return json::readInt64(object, key, out);
  return false;
}

bool readText(const nlohmann::json& object, std::string_view key, std::string& out) {
  return json::readString(object, key, out);
}

bool readFlag(const nlohmann::json& object, std::string_view key, bool& out) {
  const auto& v = json::member(object, key);
  if (v.is_boolean()) {
    out = v.get<bool>();
    return true;
  }
  if (v.is_number_integer()) {
    out = v.get<int64_t>() != 0;
    return true;
  }
  if (v.is_number_float()) {
    out = v.get<double>() != 0.0;
    return true;
  }
  return false;
}

}  // namespace vx::records
