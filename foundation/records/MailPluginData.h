// Account and connection details passed to the mail plug-in so it can call
// the service as the signed-in user.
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
