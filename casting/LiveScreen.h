// One live capture of the screen: ten pictures a second of the X11 display
// with the pointer drawn in, encoded as H.264 and published to streamUrl
// (H264StreamPublisher). The casting controller makes one per cast.
//
// start() connects and returns a result code: 0; kQVCaptureStartFailed
// (-100) without an X display (a Wayland session without Xwayland, no
// MIT-SHM) or when the stream, encoder or connection cannot be made;
// kQVCaptureHeaderRefused (-5) when the receiver refuses the stream header.
// Nothing runs after a failure.
//
// Running: a tick every 100 ms on the serial queue
// "com.halvorn.castrel.working" queues one frame on
// "com.halvorn.castrel.encode", which grabs, draws the pointer, scales,
// encodes and writes. A tick that finds the previous frame still queued is
// skipped, so a slow encoder drops frames instead of piling them up; the
// frame's presentation time is its tick number, so the stream keeps wall
// time across skipped ticks. The tick loop sleeps between ticks.
//
// stop() raises an atomic flag; the next tick (within 100 ms) queues the end
// of the stream after the frame in flight: the trailer is written and the
// connection closed, then the finished callback runs (on the encode queue).
// The destructor stops and waits for that end.
//
// Threading: start/stop/setters on one thread (the main thread); stats()
// from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "casting/X11ScreenGrabber.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/dispatch/Clock.h"

namespace vx {

class SerialQueue;
class H264StreamPublisher;

inline constexpr const char* kCastrelWorkingQueue = "com.halvorn.castrel.working";
inline constexpr const char* kCastrelEncodeQueue = "com.halvorn.castrel.encode";

class LiveScreen {
 public:
  struct Stats {
    int64_t framesEncoded = 0;
    int64_t framesDropped = 0;   // grab, scale or encode failed
    int64_t ticksSkipped = 0;    // the previous frame was still queued
    int64_t packetsWritten = 0;  // read after the stream ended, or racing the encoder
    int64_t firstPacketMs = -1;  // from the start of start() to the first written frame
    bool finished = false;       // trailer written and connection closed
  };

  explicit LiveScreen(Clock& clock = Clock::system());
  ~LiveScreen();
  LiveScreen(const LiveScreen&) = delete;
  LiveScreen& operator=(const LiveScreen&) = delete;

  void setStreamUrl(std::string url) { streamUrl_ = std::move(url); }
  const std::string& streamUrl() const { return streamUrl_; }
  // The encoded size (the main screen's size in points; 0: the captured size).
  void setResolutionWidth(double w) { resolutionWidth_ = w; }
  void setResolutionHeight(double h) { resolutionHeight_ = h; }
  // Pixels per point, for placing the pointer.
  void setScale(double s) { scale_ = s; }
  // The X display (empty: $DISPLAY) and the part of it to capture (empty:
  // the whole root window).
  void setDisplayName(std::string name) { displayName_ = std::move(name); }
  void setCaptureArea(GrabArea area) { area_ = area; }
  // Runs on the encode queue once the stream has ended after stop().
  void setFinishedCallback(std::function<void()> cb) { finishedCallback_ = std::move(cb); }

  [[nodiscard]] QVResult start();
  void stop();
  bool isRunning() const { return started_ && !stop_; }

  Stats stats() const;

 private:
  void tick(int64_t index);
  void captureAndEncode(int64_t index);
  void finishStream();

  Clock& clock_;
  std::string streamUrl_;
  double resolutionWidth_ = 0;
  double resolutionHeight_ = 0;
  double scale_ = 1;
  std::string displayName_;
  GrabArea area_;
  std::function<void()> finishedCallback_;

  std::atomic<bool> stop_{false};
  std::atomic<bool> framePending_{false};
  bool started_ = false;
  Clock::TimePoint startedAt_{};

  // Used only on the encode queue once started.
  std::unique_ptr<X11ScreenGrabber> grabber_;
  std::unique_ptr<H264StreamPublisher> publisher_;
  bool streamEnded_ = false;

  mutable std::mutex statsMutex_;
  Stats stats_;

  // Declared last: destroyed (and drained) before the parts their tasks use.
  std::unique_ptr<SerialQueue> encodeQueue_;
  std::unique_ptr<SerialQueue> workingQueue_;
};

}  // namespace vx
