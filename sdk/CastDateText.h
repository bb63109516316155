// The date texts of the screen-cast records: "yyyy-MM-dd HH:mm:ss" in the
// local time zone, seconds being the finest unit.
#pragma once

#include <optional>
#include <string>

#include "foundation/base/DateExtension.h"

namespace vx {

// The local date of such a text; nothing when it does not parse.
std::optional<Date> castDateFromText(const std::string& text);
// The text of a date (fractions of a second dropped).
std::string castDateText(Date date);

}  // namespace vx
