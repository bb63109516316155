/*
 * Expands a printf-style format with arguments that carry their own kind. That kind, not the
 * length modifier in the format, decides which C type reaches snprintf, so "%d" also works for a
 * 64-bit value. Placeholders take the arguments in order, and surplus arguments are ignored.
 */
#include "foundation/base/StringFormat.h"

#include <cstdio>

namespace vx::detail {

std::string formatWithArgs(std::string_view format, const std::vector<FormatArg>& args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // A single "%" at the very end is plain text.
    if (c != '%' || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    if (format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Collect flags, width and precision, then length modifiers and the conversion.
    size_t j = i + 1;
    std::string spec = "%";
    while (j < format.size() &&
           std::string_view("-+ #0123456789.").find(format[j]) != std::string_view::npos) {
      spec += format[j++];
    }
    // Length modifiers are skipped, not copied: "%05ld" leaves "%05" in spec, and "lld" or "llu"
    // is added later.
    while (j < format.size() &&
           std::string_view("hlqLzjt").find(format[j]) != std::string_view::npos)
      ++j;
    // The format ended inside a placeholder, so the rest is copied unchanged.
    if (j >= format.size()) {
      out.append(format.substr(i));
      break;
    }
    char conv = format[j];
    if (std::string_view("@dDiuUxXfFgGeEsScCp").find(conv) == std::string_view::npos) {
      out += c;  // not a placeholder: keep the text as it stands
      continue;
    }
    i = j;
    // With no argument left, the placeholder produces nothing.
    if (next >= args.size()) continue;
    const FormatArg& a = args[next++];
    // Holds one number; snprintf cuts longer output at 127 characters. Text arguments bypass it
    // and may have any length.
    char buf[128];
    switch (a.kind) {
      case FormatArg::Kind::Text:
        // Width and precision have no effect on text.
        out += a.text;
        break;
      case FormatArg::Kind::Int:
      case FormatArg::Kind::UInt: {
        if (conv == 'f' || conv == 'F' || conv == 'g' || conv == 'G' || conv == 'e' ||
            conv == 'E') {
          double d =
              a.kind == FormatArg::Kind::Int ? static_cast<double>(a.i) : static_cast<double>(a.u);
          std::snprintf(buf, sizeof buf, (spec + conv).c_str(), d);
        } else if (conv == 'x' || conv == 'X') {
          // A negative value appears in 64-bit two's complement: -1 under "%x" gives sixteen f
          // digits.
          unsigned long long u =
              a.kind == FormatArg::Kind::Int ? static_cast<unsigned long long>(a.i) : a.u;
          std::snprintf(buf, sizeof buf, (spec + "ll" + conv).c_str(), u);
        } else if (a.kind == FormatArg::Kind::Int) {
          std::snprintf(buf, sizeof buf, (spec + "lld").c_str(), a.i);
        } else {
          std::snprintf(buf, sizeof buf, (spec + "llu").c_str(), a.u);
        }
        out += buf;
        break;
      }
      case FormatArg::Kind::Float:
        // Integer conversions cut the fraction off, so 3.9 under "%d" prints 3.
        if (conv == 'd' || conv == 'i' || conv == 'u' || conv == '@') {
          if (conv == '@') {
            std::snprintf(buf, sizeof buf, "%g", a.f);
          } else {
            std::snprintf(buf, sizeof buf, (spec + "lld").c_str(), static_cast<long long>(a.f));
          }
        } else {
          std::snprintf(buf, sizeof buf, (spec + (conv == '@' ? 'g' : conv)).c_str(), a.f);
        }
        out += buf;
        break;
    }
  }
  return out;
}

}  // namespace vx::detail
