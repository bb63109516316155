// Field readers shared by the file, folder and chunk records.
//
// They follow the records' conversion rules, which are looser than the
// generic readers of JsonRead.h: an integer field takes a JSON number, or the
// decimal integer at the start of a JSON text (0 when the text starts with no
// digits); anything else (null, object, array, a missing key) leaves the field
// untouched. Never throw.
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
