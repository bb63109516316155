// Fills the system's message constants, which carry printf-style
// placeholders ("%@", "%d", "%lld", "%s", "%.1f", "%%"), with values in order.
//
// Each placeholder takes the next value, printed in its natural form (numbers
// in decimal, strings as they are, floats with the given precision); width
// flags are honoured for integers ("%02d"). Missing values print as nothing;
// surplus values are ignored. Never throws on a malformed format.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vx {

namespace detail {

// One value rendered for a placeholder: integers and floats keep their
// numeric form so the placeholder's flags can apply.
struct FormatArg {
  enum class Kind { Text, Int, UInt, Float } kind = Kind::Text;
  std::string text;
  long long i = 0;
  unsigned long long u = 0;
  double f = 0;
};

template <typename T>
FormatArg makeFormatArg(const T& value) {
  FormatArg a;
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, bool>) {
    a.kind = FormatArg::Kind::Int;
    a.i = value ? 1 : 0;
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    a.kind = FormatArg::Kind::Int;
    a.i = static_cast<long long>(value);
  } else if constexpr (std::is_integral_v<D>) {
    a.kind = FormatArg::Kind::UInt;
    a.u = static_cast<unsigned long long>(value);
  } else if constexpr (std::is_floating_point_v<D>) {
    a.kind = FormatArg::Kind::Float;
    a.f = static_cast<double>(value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    a.text = std::string(std::string_view(value));
  } else {
    a.text = value.description();  // records that describe themselves
  }
  return a;
}

std::string formatWithArgs(std::string_view format, const std::vector<FormatArg>& args);

}  // namespace detail

template <typename... Args>
std::string stringWithFormat(std::string_view format, const Args&... args) {
  return detail::formatWithArgs(format, {detail::makeFormatArg(args)...});
}

}  // namespace vx
