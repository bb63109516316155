#include "casting/CastingStreamSettings.h"

#include <cctype>
#include <cstdlib>

#include "sdk/ServiceConfig.h"

namespace vx {

namespace {

constexpr const char* kDefaultStreamUser = "movari";
constexpr const char* kDefaultStreamPassword = "Tvbk8265";

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

std::string percentEncoded(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

CastingStreamSettings CastingStreamSettings::fromEnvironment() {
  CastingStreamSettings s;
  s.baseURL = ServiceConfig::fromEnvironment().streamingURL;
  s.user = envOr("MOVARI_STREAM_USER", kDefaultStreamUser);
  s.password = envOr("MOVARI_STREAM_PASSWORD", kDefaultStreamPassword);
  return s;
}

std::string CastingStreamSettings::streamAddress(const std::string& streamID) const {
  std::string base = baseURL;
  const size_t scheme = base.find("://");
  if (scheme != std::string::npos && !user.empty()) {
    base.insert(scheme + 3, percentEncoded(user) + ":" + percentEncoded(password) + "@");
  }
  return base + streamID;
}

std::string redactedAddress(const std::string& text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t scheme = text.find("://", pos);
    if (scheme == std::string::npos) break;
    const size_t hostStart = scheme + 3;
    out.append(text, pos, hostStart - pos);
    // The authority ends at the first '/', '?', '#', blank or quote; user
    // information is whatever precedes its last '@'.
    size_t end = hostStart;
    size_t at = std::string::npos;
    while (end < text.size()) {
      const char c = text[end];
      if (c == '/' || c == '?' || c == '#' || c == '\'' || c == '"' ||
          std::isspace(static_cast<unsigned char>(c))) {
        break;
      }
      if (c == '@') at = end;
      ++end;
    }
    out.append(text, at == std::string::npos ? hostStart : at + 1,
               end - (at == std::string::npos ? hostStart : at + 1));
    pos = end;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

}  // namespace vx
