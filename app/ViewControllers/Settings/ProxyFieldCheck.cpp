#include "app/ViewControllers/Settings/ProxyFieldCheck.h"

#include <cctype>

#include "app/ViewControllers/Settings/NumberText.h"

namespace vx {

namespace {

std::string trimmed(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Letters, digits, dots, dashes and underscores of a host name, the colons
// and brackets of an IPv6 address; anything else (spaces, "://", "/", "@")
// is not an address libcurl can take as a proxy host.
bool addressCharactersOK(const std::string& a) {
  for (unsigned char c : a) {
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':' || c == '[' ||
          c == ']')) {
      return false;
    }
  }
  return true;
}

}  // namespace

ProxyFieldProblem checkProxyFields(bool details, const std::string& address,
                                   const std::string& portText, int64_t& port) {
  const std::string p = trimmed(portText);
  if (!details) {
    port = leadingInt64(p);
    if (port == 0) return {ProxyField::Port, kProxyPortInvalid};
    return {};
  }
  bool digits = !p.empty() && p.size() <= 5;
  for (unsigned char c : p) digits = digits && std::isdigit(c);
  const int64_t n = digits ? leadingInt64(p) : 0;
  if (n < 1 || n > 65535) return {ProxyField::Port, kProxyPortInvalid};
  const std::string a = trimmed(address);
  if (a.empty()) return {ProxyField::Address, kProxyAddressMissing};
  if (!addressCharactersOK(a)) return {ProxyField::Address, kProxyAddressInvalid};
  port = n;
  return {};
}

}  // namespace vx
