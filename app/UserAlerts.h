// Modal alerts of the shell: a message, an informative text and one or two
// buttons. run() blocks (a nested event loop in the application) and returns
// 1 for the default button and 0 for the alternate one.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace vx {

struct AlertText {
  std::string message;
  std::string informativeText;
  std::string defaultButton;    // "确定"
  std::string alternateButton;  // empty: a single button
};

class UserAlerts {
 public:
  virtual ~UserAlerts() = default;
  virtual int32_t run(const AlertText& alert) = 0;
};

}  // namespace vx
