// Pictures of an X11 display through the MIT shared-memory extension.
//
// One XShmGetImage per frame copies the screen area into a shared segment
// that the server writes directly; the picture is handed on as it lies there
// (32-bit BGRX or XRGB rows), without repacking. The pointer position and
// the cursor picture (XFixes, when the server has it) are read with it.
//
// Threading: open() on any thread; afterwards the object must be used by one
// thread at a time (the capture uses it only on its encode queue). The
// display connection is the object's own.
//
// Failure: open() gives null and an error text when there is no X server
// (for example a Wayland session without Xwayland), no MIT-SHM, or a pixel
// format other than 32-bit true colour; nothing is left behind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "casting/CursorOverlay.h"

namespace vx {

// Byte order of a captured pixel in memory.
enum class GrabbedPixelFormat { BGRX, XRGB };

struct GrabbedFrame {
  uint8_t* pixels = nullptr;  // owned by the grabber; valid until the next grab()
  int strideBytes = 0;
  int width = 0;
  int height = 0;
  GrabbedPixelFormat format = GrabbedPixelFormat::BGRX;
};

// The part of the root window to capture; a width or height of 0 means the
// whole root window.
struct GrabArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class X11ScreenGrabber {
 public:
  // Connects to `displayName` (null: $DISPLAY) and prepares the shared
  // segment for `area` (clipped to the root window).
  static std::unique_ptr<X11ScreenGrabber> open(const char* displayName, GrabArea area,
                                                std::string& error);
  ~X11ScreenGrabber();
  X11ScreenGrabber(const X11ScreenGrabber&) = delete;
  X11ScreenGrabber& operator=(const X11ScreenGrabber&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }

  // Copies the area into the segment. False when the server refused.
  [[nodiscard]] bool grab(GrabbedFrame& frame);

  // The pointer relative to the area, in pixels (top-left origin). False
  // when the pointer is on another screen of the display.
  [[nodiscard]] bool pointer(int& x, int& y);

  // The current cursor picture; the built-in arrow without XFixes.
  CursorImage cursorImage();

 private:
  X11ScreenGrabber() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace vx
