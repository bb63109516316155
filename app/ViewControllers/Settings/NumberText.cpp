#include "app/ViewControllers/Settings/NumberText.h"

#include <cstdlib>

namespace vx {

int64_t leadingInt64(const std::string& text) {
  // strtoll with base 10 reads exactly that prefix and saturates.
  return static_cast<int64_t>(std::strtoll(text.c_str(), nullptr, 10));
}

}  // namespace vx
