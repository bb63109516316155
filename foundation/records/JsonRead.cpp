/*
 * Looks up one key of a JSON value and converts what it finds to the requested type. The readers
 * all go through find(), which turns a non-object or a missing key into nullptr, so callers may
 * chain lookups without checking each level. readInt32() and the numeric half of readBool() build
 * on readInt64() and share its conversions.
 */
#include "foundation/records/JsonRead.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vx::json {

namespace {

const nlohmann::json* find(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end()) return nullptr;
  return &*it;
}

// The whole text must be a decimal number in range: "42" passes, while "", "+42", "42 " and "4.2"
// fail and leave `out` alone.
bool parseInt(std::string_view s, int64_t& out) {
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size() || s.empty()) return false;
  out = v;
  return true;
}

}  // namespace

const nlohmann::json& member(const nlohmann::json& object, std::string_view key) {
  // A static null gives the returned reference something that outlives the call.
  static const nlohmann::json kNull;
  const auto* v = find(object, key);
  return v ? *v : kNull;
}

bool readInt64(const nlohmann::json& object, std::string_view key, int64_t& out) {
  const auto* v = find(object, key);
  if (!v) return false;
  if (v->is_number_integer()) {
    if (v->is_number_unsigned()) {
      auto u = v->get<uint64_t>();
      out = static_cast<int64_t>(u);
    } else {
      out = v->get<int64_t>();
    }
    return true;
  }
  if (v->is_number_float()) {
    double d = v->get<double>();
    // The limits sit just inside the int64_t range (about 9.22e18), because casting a double
    // outside it is undefined. The cast drops the fraction: 3.9 becomes 3.
    if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return false;
    out = static_cast<int64_t>(d);
    return true;
  }
  if (v->is_boolean()) {
    out = v->get<bool>() ? 1 : 0;
    return true;
  }
  if (v->is_string()) return parseInt(v->get_ref<const std::string&>(), out);
  return false;
}

bool readInt32(const nlohmann::json& object, std::string_view key, int32_t& out) {
  int64_t v = 0;
  if (!readInt64(object, key, v)) return false;
  out = static_cast<int32_t>(v);
  return true;
}

bool readDouble(const nlohmann::json& object, std::string_view key, double& out) {
  const auto* v = find(object, key);
  if (!v) return false;
  if (v->is_number()) {
    out = v->get<double>();
    return true;
  }
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    // strtod() stops at the first character it cannot use, so "1.5x" is caught by comparing `end`
    // with the end of the text.
    if (s.empty() || end != s.c_str() + s.size()) return false;
    out = d;
    return true;
  }
  return false;
}

bool readBool(const nlohmann::json& object, std::string_view key, bool& out) {
  const auto* v = find(object, key);
  if (!v) return false;
  if (v->is_boolean()) {
    out = v->get<bool>();
    return true;
  }
  // Any nonzero number counts as true, also as text: "1" gives true, but the text "true" is no
  // number and fails.
  int64_t n = 0;
  if (readInt64(object, key, n)) {
    out = n != 0;
    return true;
  }
  return false;
}

bool readString(const nlohmann::json& object, std::string_view key, std::string& out) {
  const auto* v = find(object, key);
  if (!v || !v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

nlohmann::json parse(std::string_view text) {
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

}  // namespace vx::json
