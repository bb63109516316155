// The reply to one HttpRequest: final status, headers as received and body.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx {

// How a transfer ended without a reply, or None when a reply arrived.
enum class HttpError { None, Transport, Cancelled };

struct HttpResponse {
  int32_t status = 0;
  // Headers of the final reply in arrival order, names in the case the peer
  // sent them.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // decoded (gzip and deflate bodies are inflated)

  // The first header whose name is exactly `name` (case-sensitive: the
  // service's "e" and "E" headers are told apart), or null.
  const std::string* header(std::string_view name) const {
    for (const auto& h : headers) {
      if (h.first == name) return &h.second;
    }
    return nullptr;
  }
};

}  // namespace vx
