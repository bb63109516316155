// What is wrong with the proxy server and port the user typed, as a text
// for the proxy sheet to show beside the fields.
//
// With a hand-set proxy (`details`) the address must be a host name or an
// IP address (no spaces, no URL parts) and the port a number from 1 to
// 65535, digits only. Without one the fields are not used, and only a port
// that reads as no number at all is refused, so a stored default passes.
//
// Threading: any thread; pure function.
#pragma once

#include <cstdint>
#include <string>

namespace vx {

enum class ProxyField { None, Address, Port };

struct ProxyFieldProblem {
  ProxyField field = ProxyField::None;
  std::string message;  // empty when nothing is wrong
};

// Checks the texts; on success `port` holds the port to store.
ProxyFieldProblem checkProxyFields(bool details, const std::string& address,
                                   const std::string& portText, int64_t& port);

inline constexpr const char* kProxyAddressMissing = "请输入代理服务器地址";
inline constexpr const char* kProxyAddressInvalid = "代理服务器地址无效";
inline constexpr const char* kProxyPortInvalid = "端口须为 1 到 65535 之间的数字";

}  // namespace vx
