// Text helpers: dates read back from text, regular-expression extraction,
// URL encoding, file-name checks, reversal and JSON parsing.
//
// Texts are UTF-8. Reading dates uses the system's current locale and time
// zone (unlike the date-to-text helpers in DateExtension.h, which use
// "zh_CN"). Pure functions, callable from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/base/DateExtension.h"

namespace vx {

// The date as "yyyy-MM-dd HH:mm:ss" with the current locale and time zone.
std::string stringFromDateTime(Date date);

// The first match of the regular expression (ICU syntax, no options)
// anywhere in the text; "" when nothing matches or the pattern is invalid.
std::string getStringByRegex(std::string_view text, std::string_view pattern);

// Strict parse with an ICU date pattern that must consume the whole input;
// nullopt on empty input or any mismatch.
std::optional<Date> toDateByFormatter(std::string_view text, std::string_view pattern);
std::optional<Date> toDate(std::string_view text);          // "yyyy-MM-dd"
std::optional<Date> toDateTime(std::string_view text);      // "yyyy-MM-dd HH:mm:ss"
std::optional<Date> toFullDateTime(std::string_view text);  // "yyyy-MM-dd HH:mm:ss zzz"
std::optional<Date> toTime(std::string_view text);          // "HH:mm:ss"

// Percent-encodes every byte of the UTF-8 text except ASCII letters, digits
// and "-", "_", ".", "~", as "%XX" with upper-case hex digits (safe for a
// query value or a path segment).
std::string urlEncoded(std::string_view text);

// False when the name holds any of \ / : * ? " < > |.
bool isValidFileName(std::string_view name);

// Reverses UTF-16 code units (not code points: surrogate pairs get split).
std::u16string reverse(std::u16string_view text);
// The UTF-8 text with its characters in reverse order. A character outside
// the basic plane stays whole (UTF-8 cannot carry a lone surrogate), so
// reversing twice always gives the text back.
std::string reverse(std::string_view text);

// The JSON value of the text (object, array, string, number, boolean or
// null), or nothing when it does not parse; a parse failure writes one
// error line to the log. Never throws.
std::optional<nlohmann::json> JSONObjectWithString(std::string_view text);

}  // namespace vx
