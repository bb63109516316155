// One nd_users row: an account that signed in on this computer.
#pragma once

#include <cstdint>
#include <string>

namespace vx {

struct UserInfo {
  int64_t userID = 0;
  std::string name;          // display name
  int64_t gmtLastLogin = 0;  // milliseconds since 1970

  void clearAll() {
    userID = 0;
    name.clear();
    gmtLastLogin = 0;
  }
};

}  // namespace vx
