// Comparing dotted version texts ("2.10.1").
#pragma once

#include <string_view>

namespace vx {

// True when `other` is newer than `current`: the components both texts have
// are compared as integers from the left, and the first that differs
// decides (a higher current component answers false). Texts equal over
// their common components answer false. A component that is not a number
// counts as 0.
bool isNewVersionAvailable(std::string_view current, std::string_view other);

}  // namespace vx
