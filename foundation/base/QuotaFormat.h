// Quota figures as display text for the status menu.
#pragma once

#include <cstdint>
#include <string>

namespace vx {

// A size in kilobytes as text: "%lld KB" below 1024, then "%.1f MB",
// "%.1f GB" and "%.1f TB" (steps of 1024); negative sizes read as TB
// ("-0.0 TB" for -1).
std::string getFormattedQuotaString(int64_t kilobytes);

}  // namespace vx
