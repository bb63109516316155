// Non-throwing readers for fields of a JSON object.
//
// Each returns true and sets `out` only when `object` is an object holding
// `key` with a value of a fitting type; otherwise `out` keeps its value.
// Numbers may arrive as JSON numbers or as decimal strings (the service sends
// both); booleans may arrive as true/false or 0/1.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vx::json {

bool readInt64(const nlohmann::json& object, std::string_view key, int64_t& out);
bool readInt32(const nlohmann::json& object, std::string_view key, int32_t& out);
bool readDouble(const nlohmann::json& object, std::string_view key, double& out);
bool readBool(const nlohmann::json& object, std::string_view key, bool& out);
bool readString(const nlohmann::json& object, std::string_view key, std::string& out);

// The member or a null value when absent (never throws).
const nlohmann::json& member(const nlohmann::json& object, std::string_view key);

// Parses text without throwing; malformed text gives a discarded value
// (is_discarded() is true).
nlohmann::json parse(std::string_view text);

}  // namespace vx::json
