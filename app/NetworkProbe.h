// The two questions of the network retry: does the API server answer, and
// does the push server. Both block; ServiceProbe asks the real servers.
#pragma once

#include <cstdint>

namespace vx {

class NetworkProbe {
 public:
  virtual ~NetworkProbe() = default;
  // 0 when the API server answers normally, -73 when it wants a new
  // sign-in, else the failure code.
  [[nodiscard]] virtual int32_t apiServerStatus() = 0;
  // 0 or -90.
  [[nodiscard]] virtual int32_t pushServerStatus() = 0;
};

}  // namespace vx
