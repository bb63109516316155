// Text helpers of the call families: times as the service writes them and
// identifier lists as the client sends them.
#pragma once

#include <cctype>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "localservice/TextUtil.h"

namespace movari::local {

// Milliseconds since 1970 as local time "yyyy-MM-dd HH:mm:ss".
inline std::string localTimeText(int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// "5,7,9" -> {5, 7, 9}; nothing when the text is empty or any element is no
// whole number.
inline std::optional<std::vector<int64_t>> parseIDList(const std::string& text, char sep = ',') {
  if (text.empty()) return std::nullopt;
  std::vector<int64_t> out;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(sep, start);
    auto id = parseInt64(text.substr(start, end == std::string::npos ? end : end - start));
    if (!id) return std::nullopt;
    out.push_back(*id);
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

// A LIKE pattern matching `text` anywhere, with "%", "_" and "\" taken
// literally (ESCAPE '\').
inline std::string likeContains(const std::string& text) {
  std::string out = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out + "%";
}

// Percent escapes replaced (UTF-8 bytes); a broken escape stays as it is.
inline std::string percentDecode(const std::string& text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() + 0 && hex(text[i + 1]) >= 0 &&
        hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Every byte but letters, digits, "-", ".", "_", "~" and "/" as %XX.
inline std::string percentEncode(const std::string& text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

}  // namespace movari::local
