// Typed wrappers the sdk models use to pull fields out of replies. They only
// adapt foundation/records/RecordJson.h to the widths the models store, so
// both layers agree on how lenient parsing is: numbers may arrive quoted,
// flags may arrive as 0/1, strings must be strings, and anything unexpected
// (null included) is ignored rather than overwriting the member. No throws.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/records/RecordJson.h"

namespace vx::fields {

inline bool readInt64(const nlohmann::json& o, std::string_view key, int64_t& out) {
  return records::readInteger(o, key, out);
}

inline bool readInt32(const nlohmann::json& o, std::string_view key, int32_t& out) {
  int64_t v = 0;
  if (!records::readInteger(o, key, v)) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// Unsigned fields take JSON numbers only (not texts).
inline bool readUInt64(const nlohmann::json& o, std::string_view key, uint64_t& out) {
  if (!o.is_object()) return false;
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return false;
  if (it->is_number_unsigned()) {
    out = it->get<uint64_t>();
  } else if (it->is_number_integer()) {
    out = static_cast<uint64_t>(it->get<int64_t>());
  } else {
    double d = it->get<double>();
    if (!(d >= 0 && d < 1.8e19)) return false;
    out = static_cast<uint64_t>(d);
  }
  return true;
}

inline bool readFlag(const nlohmann::json& o, std::string_view key, bool& out) {
  return records::readFlag(o, key, out);
}

inline bool readText(const nlohmann::json& o, std::string_view key, std::string& out) {
  return records::readText(o, key, out);
}

inline bool readText(const nlohmann::json& o, std::string_view key,
                     std::optional<std::string>& out) {
  std::string s;
  if (!records::readText(o, key, s)) return false;
  out = std::move(s);
  return true;
}

}  // namespace vx::fields
