/*
 * Converts and checks text, mostly through ICU: UTF-8 input becomes a UTF-16 UnicodeString, is
 * worked on there and is turned back at the end. The date readers share one strict parser and
 * differ only in their pattern. Formatters and matchers are built anew in each call, so calls
 * share no state of this code. Failures come back as an empty string or nullopt, not as an
 * exception from ICU or the JSON parser.
 */
#include "foundation/base/StringExtension.h"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "foundation/base/Log.h"

namespace vx {

namespace {

// Ill-formed UTF-8 does not fail here; ICU puts U+FFFD in its place.
icu::UnicodeString toUnicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// Finds where a JSON text stops parsing, without keeping any of its
// content: the text may be a reply that carries tokens.
struct JsonErrorLocator : nlohmann::json_sax<nlohmann::json> {
  size_t position = 0;
  // The value callbacks return true so that parsing goes on until the syntax error is reached.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t pos, const std::string&,
                   const nlohmann::detail::exception&) override {
    position = pos;
    // False ends the parse at the first error, whose position is then kept.
    return false;
  }
};

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::string stringFromDateTime(Date date) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat fmt(icu::UnicodeString(u"yyyy-MM-dd HH:mm:ss"), icu::Locale::getDefault(),
                            status);
  if (U_FAILURE(status)) return "";
  // The formatter takes ownership of the zone object and deletes it. The zone is read from the
  // host at each call instead of from ICU's default.
  fmt.adoptTimeZone(icu::TimeZone::detectHostTimeZone());
  icu::UnicodeString text;
  fmt.format(static_cast<UDate>(millisFromDate(date)), text);
  return toUtf8(text);
}

std::string getStringByRegex(std::string_view text, std::string_view pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::RegexMatcher matcher(toUnicode(pattern), 0, status);
  if (U_FAILURE(status)) return "";
  // The matcher refers to this string without copying it, so it must stay alive until group has
  // run; a temporary would not do.
  icu::UnicodeString input = toUnicode(text);
  matcher.reset(input);
  if (!matcher.find(status) || U_FAILURE(status)) return "";
  // The whole match is returned, not a capture group: "[0-9]+" on "ab12cd" gives "12".
  icu::UnicodeString match = matcher.group(status);
  return U_FAILURE(status) ? std::string() : toUtf8(match);
}

std::optional<Date> toDateByFormatter(std::string_view text, std::string_view pattern) {
  if (text.empty()) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat fmt(toUnicode(pattern), icu::Locale::getDefault(), status);
  if (U_FAILURE(status)) return std::nullopt;
  fmt.adoptTimeZone(icu::TimeZone::detectHostTimeZone());
  // Without this, a day that does not exist, such as 2024-02-30, would roll over into March
  // instead of being refused.
  fmt.setLenient(false);
  icu::UnicodeString input = toUnicode(text);
  icu::ParsePosition pos(0);
  // Parsing may stop early without an error: "2024-01-05x" stops at index 10 of 11, which the
  // length comparison below turns into nullopt.
  UDate when = fmt.parse(input, pos);
  // The whole text must match, as a date formatter does.
  if (pos.getErrorIndex() >= 0 || pos.getIndex() != input.length()) return std::nullopt;
  return Date(std::chrono::milliseconds(static_cast<int64_t>(when)));
}

std::optional<Date> toDate(std::string_view text) { return toDateByFormatter(text, "yyyy-MM-dd"); }
std::optional<Date> toDateTime(std::string_view text) {
  return toDateByFormatter(text, "yyyy-MM-dd HH:mm:ss");
}
std::optional<Date> toFullDateTime(std::string_view text) {
  return toDateByFormatter(text, "yyyy-MM-dd HH:mm:ss zzz");
}
// Fields the pattern lacks take the cleared calendar's values, so in the Gregorian calendar
// "08:30:00" falls on 1 January 1970.
std::optional<Date> toTime(std::string_view text) { return toDateByFormatter(text, "HH:mm:ss"); }

std::string urlEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // The bytes are read as unsigned so that the shift below gives a table index from 0 to 15. The
  // byte C3 has the halves 12 and 3 and becomes "%C3"; a negative char would index outside the
  // table.
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_' || c == '.' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool isValidFileName(std::string_view name) {
  // An empty name passes, since it holds none of these characters.
  return name.find_first_of("\\/:*?\"<>|") == std::string_view::npos;
}

std::u16string reverse(std::u16string_view text) {
  return std::u16string(text.rbegin(), text.rend());
}

std::string reverse(std::string_view text) {
  icu::UnicodeString u = toUnicode(text);
  // UnicodeString::reverse keeps surrogate pairs in order.
  u.reverse();
  return toUtf8(u);
}

std::optional<nlohmann::json> JSONObjectWithString(std::string_view text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    // A discarded value does not say where parsing failed, so the text is parsed a second time, on
    // this path only, to find the position.
    JsonErrorLocator locator;
    (void)nlohmann::json::sax_parse(text, &locator, nlohmann::json::input_format_t::json,
                                    /*strict=*/true, /*ignore_comments=*/false);
    VXLogError("NSJSONSerialization Error:%@",
               stringWithFormat("syntax error at byte %lld of %lld",
                                static_cast<long long>(locator.position),
                                static_cast<long long>(text.size())));
    return std::nullopt;
  }
  // The text "null" arrives here as an optional that holds a JSON null, which differs from
  // nullopt.
  return value;
}

}  // namespace vx
