/*
 * Keeps a reply's headers as an ordered list in which names match whatever their case, and builds
 * the usual JSON and plain-text replies.
 */
#include "localservice/Reply.h"

#include <strings.h>

namespace movari::local {

Reply& Reply::setHeader(const std::string& name, const std::string& value) {
  for (auto& h : headers) {
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) {
      // The spelling and place of the first setting stay; only the value changes.
      h.second = value;
      return *this;
    }
  }
  headers.emplace_back(name, value);
  return *this;
}

std::string Reply::header(const std::string& name) const {
  for (const auto& h : headers) {
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
  }
  // A missing header and one set to an empty value look the same to the caller.
  return {};
}

Reply Reply::json(const nlohmann::json& value, int status) {
  Reply r;
  r.status = status;
  // Invalid UTF-8 from a caller is replaced rather than thrown.
  r.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return r;
}

Reply Reply::text(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.contentType = "text/plain; charset=utf-8";
  return r;
}

}  // namespace movari::local
