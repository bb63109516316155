// Lenient JSON getters for the file, folder and chunk models.
//
// Replies are inconsistent about numbers (some ids come back quoted), so
// unlike JsonRead.h these accept a numeric string too and use its leading
// digits ("12ab" -> 12, "ab" -> 0). Values of the wrong kind and absent keys
// are skipped and the caller's field keeps its old value, which is what
// "reply did not mention it" should mean. nlohmann exceptions never escape.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vx::records {

// Integer at the start of `text`: optional blanks and sign, then digits;
// saturates at the 64-bit limits; 0 when there are no digits.
int64_t leadingInt64(std::string_view text);

// Integer field; true when `out` was set.
bool readInteger(const nlohmann::json& object, std::string_view key, int64_t& out);
// Text field: only a JSON text is taken, unchanged.
bool readText(const nlohmann::json& object, std::string_view key, std::string& out);
// Flag field: a JSON boolean, or a number (non-zero is true).
bool readFlag(const nlohmann::json& object, std::string_view key, bool& out);

}  // namespace vx::records
