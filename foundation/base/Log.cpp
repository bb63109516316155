// Placeholder sink until the logger owns the daily file.
#include "foundation/base/Log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace vx {

void logMessage(LogLevel level, std::string_view function, std::string_view message) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fprintf(stderr, "[lvl=%d] %.*s() %.*s\n", static_cast<int>(level),
               static_cast<int>(function.size()), function.data(), static_cast<int>(message.size()),
               message.data());
}

}  // namespace vx
