// What the casting controller needs of a capture: start it (a result code,
// see LiveScreen) and stop it. The application makes LiveScreens; tests may
// hand in a recording stand-in.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "foundation/base/QVErrorCodes.h"

namespace vx {

struct CaptureSpec {
  std::string streamUrl;  // holds the stream credentials: never log it
  double width = 0;       // the main screen's size in points
  double height = 0;
  double scale = 1;  // pixels per point
  int areaX = 0;     // the main screen's place on the X display, in pixels
  int areaY = 0;
  int areaWidth = 0;
  int areaHeight = 0;
};

// stop() only raises the capture's stop flag and returns at once. Dropping a
// session never blocks the caller either: the capture finishes its stream
// and is freed off the caller's thread when its queued work has ended.
class CaptureSession {
 public:
  virtual ~CaptureSession() = default;
  [[nodiscard]] virtual QVResult start() = 0;
  virtual void stop() = 0;
};

using CaptureFactory = std::function<std::unique_ptr<CaptureSession>(const CaptureSpec&)>;

// Makes LiveScreen captures. `streamEnded`, when given, runs on the
// capture's own queue once a capture's stream has ended (trailer written,
// connection closed), before that capture is freed; it may wait, and only
// that capture's release waits with it.
CaptureFactory liveScreenFactory(std::function<void()> streamEnded = {});

}  // namespace vx
