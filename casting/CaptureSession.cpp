#include "casting/CaptureSession.h"

#include "casting/LiveScreen.h"

namespace vx {

namespace {

class LiveScreenSession final : public CaptureSession {
 public:
  explicit LiveScreenSession(const CaptureSpec& spec) {
    screen_.setStreamUrl(spec.streamUrl);
    screen_.setResolutionWidth(spec.width);
    screen_.setResolutionHeight(spec.height);
    screen_.setScale(spec.scale);
    screen_.setCaptureArea(GrabArea{spec.areaX, spec.areaY, spec.areaWidth, spec.areaHeight});
  }
  QVResult start() override { return screen_.start(); }
  void stop() override { screen_.stop(); }

 private:
  LiveScreen screen_;
};

}  // namespace

CaptureFactory liveScreenFactory() {
  return [](const CaptureSpec& spec) { return std::make_unique<LiveScreenSession>(spec); };
}

}  // namespace vx
