// The session the hub hands to the mail plug-in.
#pragma once

#include <cstdint>
#include <string>

namespace vx {

struct MailPluginData {
  int64_t userID = 0;  // 0 when nobody is signed in
  std::string userName;
  std::string accessToken;
  std::string refreshToken;
};

}  // namespace vx
