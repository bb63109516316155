// The status item's view as the logger sees it: something with a tooltip.
//
// The tray icon implements it; the logger keeps a non-owning reference and
// calls setToolTip on the main thread only. The view must outlive its use
// by the logger (or be unbound first with QVLogger::startWith(nullptr)).
#pragma once

#include <string>

namespace vx {

class StatusItemView {
 public:
  virtual ~StatusItemView() = default;
  virtual void setToolTip(const std::string& text) = 0;
};

}  // namespace vx
