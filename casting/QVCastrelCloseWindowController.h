// The close tab of a running cast: a small rounded window at the right edge
// of the main screen, three quarters of the way up. Slid back it shows only
// the logo (35 points, 2 points before the edge); with the pointer over it
// it slides out to 127 points and shows "关闭云演示". A click (on release)
// runs the clicked callback. After the pointer has left, the tab stays at
// half opacity until it comes back. showWindow() slides it back 2 s later
// (each call its own 2 s, on `mainQueue`). showCloseWindow() slides it out,
// showing it again first when it was hidden (Escape, window manager).
//
// GUI thread only.
#pragma once

#include <QLabel>
#include <functional>
#include <memory>

#include "casting/MouseTrackingView.h"
#include "casting/RoundCornerWindow.h"
#include "foundation/dispatch/DispatchQueue.h"

namespace vx {

inline constexpr const char* kCloseDemoText = "关闭云演示";

class QVCastrelCloseWindowController : public MouseTrackingViewDelegate {
 public:
  explicit QVCastrelCloseWindowController(DispatchQueue& mainQueue, bool animate = true);
  ~QVCastrelCloseWindowController() override;
  QVCastrelCloseWindowController(const QVCastrelCloseWindowController&) = delete;
  QVCastrelCloseWindowController& operator=(const QVCastrelCloseWindowController&) = delete;

  void setCastrelCloseWindowClickedBlock(std::function<void()> block) {
    clicked_ = std::move(block);
  }

  void showWindow();
  void showCloseWindow();
  void hideCloseWindow();
  void orderOut();

  RoundCornerWindow* window() const { return closeWindow_.get(); }
  MouseTrackingView* trackingView() const { return trackingView_; }
  QLabel* closeLabel() const { return closeLabel_; }

  void trackingViewMouseEnter(MouseTrackingView*, QEvent*) override;
  void trackingViewMouseExited(MouseTrackingView*, QEvent*) override;
  void trackingViewMouseDown(MouseTrackingView*, QMouseEvent*) override {}
  void trackingViewMouseUp(MouseTrackingView*, QMouseEvent*) override;

 private:
  void setFrame(const QRect& frame, int durationMs);
  void setLogo(const char* name);

  DispatchQueue& mainQueue_;
  const bool animate_;
  std::function<void()> clicked_;
  std::unique_ptr<RoundCornerWindow> closeWindow_;
  MouseTrackingView* trackingView_ = nullptr;
  QLabel* iconView_ = nullptr;
  QLabel* closeLabel_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vx
