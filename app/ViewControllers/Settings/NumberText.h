// Reading a number from what the user typed the way the sheets expect:
// leading white space and a sign are accepted, reading stops at the first
// character that is not a digit, text without a leading number reads as 0,
// and values beyond the 64-bit range saturate.
#pragma once

#include <cstdint>
#include <string>

namespace vx {

int64_t leadingInt64(const std::string& text);

}  // namespace vx
