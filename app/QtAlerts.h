// UserAlerts as message boxes of the application (application-modal).
#pragma once

#include "app/UserAlerts.h"

namespace vx {

class QtAlerts final : public UserAlerts {
 public:
  int32_t run(const AlertText& alert) override;
};

}  // namespace vx
