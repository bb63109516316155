// Text orderings shared by the records.
#pragma once

#include <string>
#include <string_view>

namespace vx::records {

// -1, 0 or 1: case-sensitive comparison by Unicode value in which canonically
// equivalent composed and decomposed texts are equal.
int compareCanonical(std::string_view a, std::string_view b);
// The same with case ignored.
int compareCanonicalIgnoringCase(std::string_view a, std::string_view b);
// Full Unicode lower-case mapping, independent of locale.
std::string lowercased(std::string_view text);
// MD5 of the bytes as 32 lower-case hexadecimal digits.
std::string md5Hex(std::string_view bytes);

}  // namespace vx::records
