/*
 * Turns absolute local paths into file URIs and back, one byte at a time and without touching the
 * file system. Both directions work on raw bytes, so a name in any encoding survives the round
 * trip. The encoder leaves "/" as it is; the decoder also accepts lower-case hex digits and a
 * scheme in any letter case.
 */
#include "platform/FileUri.h"

#include <cctype>

namespace vx::platform {

namespace {

bool isUnreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only `s` is folded, so `prefix` must be given in lower case.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string fileUriFromPath(std::string_view absolutePath) {
  if (absolutePath.empty() || absolutePath.front() != '/') return {};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  uri.reserve(uri.size() + absolutePath.size());
  for (unsigned char c : absolutePath) {
    if (isUnreserved(c)) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      // High half first: a blank (0x20) becomes "%20", and the two UTF-8 bytes C3 A9 become
      // "%C3%A9".
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 0x0f]);
    }
  }
  return uri;
}

bool pathFromFileUri(std::string_view uri, std::string& path) {
  if (!startsWithNoCase(uri, "file://")) return false;
  std::string_view rest = uri.substr(7);
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view host = rest.substr(0, slash);
  if (!host.empty() && !startsWithNoCase(host, "localhost")) return false;
  // With the prefix test above, the length of "localhost" (9) makes the match exact:
  // "localhost.example" passes the prefix test but is refused here.
  if (!host.empty() && host.size() != 9) return false;
  std::string_view encoded = rest.substr(slash);
  // A query or fragment has no meaning for a local file.
  if (encoded.find_first_of("?#") != std::string_view::npos) return false;
  std::string decoded;
  decoded.reserve(encoded.size());
  for (size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c != '%') {
      decoded.push_back(c);
      continue;
    }
    // Both hex digits must lie inside the text: in "/a%4" the "%" is at 2 and the size is 4, so
    // the escape is cut short.
    if (i + 2 >= encoded.size()) return false;
    int hi = hexValue(encoded[i + 1]);
    int lo = hexValue(encoded[i + 2]);
    if (hi < 0 || lo < 0) return false;
    char byte = static_cast<char>(hi * 16 + lo);
    // A NUL would end the path early in any C call that takes it.
    if (byte == '\0') return false;
    decoded.push_back(byte);
    i += 2;
  }
  path = std::move(decoded);
  return true;
}

}  // namespace vx::platform
