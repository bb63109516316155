/*
 * Splits both texts at the dots into integers and compares them pairwise, so "2.9" is older than
 * "2.10" although it sorts after it as text.
 */
#include "foundation/base/VersionCompare.h"

#include <charconv>
#include <cstdint>
#include <vector>

namespace vx {

namespace {

std::vector<int64_t> components(std::string_view text) {
  std::vector<int64_t> out;
  for (;;) {
    size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    // from_chars leaves this 0 in place when the part does not start with a number or the number
    // overflows int64_t.
    int64_t value = 0;
    // Like an integer value of text: leading digits, anything else is 0.
    (void)std::from_chars(part.data(), part.data() + part.size(), value);
    out.push_back(value);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return out;
}

}  // namespace

bool isNewVersionAvailable(std::string_view current, std::string_view other) {
  std::vector<int64_t> a = components(current);
  std::vector<int64_t> b = components(other);
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

}  // namespace vx
