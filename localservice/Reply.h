// A reply of the service before it goes on the wire: status, headers, body.
// The HTTP front compresses it (gzip) when the request accepts that.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "localservice/StreamedBody.h"

namespace movari::local {

inline constexpr const char* kJSONContentType = "application/json; charset=utf-8";

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string contentType = kJSONContentType;
  // Set: the body is produced on demand instead of `body` (large contents).
  std::shared_ptr<const ReplyStream> stream;

  // Sets a header, replacing an earlier one of the same name.
  Reply& setHeader(const std::string& name, const std::string& value);
  std::string header(const std::string& name) const;

  static Reply json(const nlohmann::json& value, int status = 200);
  static Reply text(int status, std::string body);
};

}  // namespace movari::local
