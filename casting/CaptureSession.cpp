#include "casting/CaptureSession.h"

#include <thread>

#include "casting/LiveScreen.h"

namespace vx {

namespace {

class LiveScreenSession final : public CaptureSession {
 public:
  LiveScreenSession(const CaptureSpec& spec, std::function<void()> streamEnded)
      : screen_(std::make_unique<LiveScreen>()) {
    if (streamEnded) screen_->setFinishedCallback(std::move(streamEnded));
    screen_->setStreamUrl(spec.streamUrl);
    screen_->setResolutionWidth(spec.width);
    screen_->setResolutionHeight(spec.height);
    screen_->setScale(spec.scale);
    screen_->setCaptureArea(GrabArea{spec.areaX, spec.areaY, spec.areaWidth, spec.areaHeight});
  }
  ~LiveScreenSession() override {
    // Ending the stream waits for the frame being encoded and for the
    // trailer, each up to the connection time-out on a stalled link: the
    // capture is released on a thread of its own once that queued work is
    // done, so the thread dropping the session never waits.
    screen_->stop();
    std::thread([screen = std::move(screen_)]() mutable { screen.reset(); }).detach();
  }
  QVResult start() override { return screen_->start(); }
  void stop() override { screen_->stop(); }

 private:
  std::unique_ptr<LiveScreen> screen_;
};

}  // namespace

CaptureFactory liveScreenFactory(std::function<void()> streamEnded) {
  return [streamEnded = std::move(streamEnded)](const CaptureSpec& spec) {
    return std::make_unique<LiveScreenSession>(spec, streamEnded);
  };
}

}  // namespace vx
