/*
 * Runs a cast on two queues: tick() on workingQueue_ keeps the time, and captureAndEncode() on
 * encodeQueue_ grabs a frame, adds the pointer and publishes it. framePending_ lets at most one
 * frame wait or run, so a slow connection costs frames instead of building a backlog. stop() only
 * raises stop_; the next tick sees it and queues finishStream() behind the frame in hand. stats_
 * is shared between threads under statsMutex_.
 */
#include "casting/LiveScreen.h"

#include <chrono>

#include "casting/CursorOverlay.h"
#include "casting/H264StreamPublisher.h"
#include "foundation/base/Log.h"
#include "foundation/dispatch/SerialQueue.h"

namespace vx {

namespace {

constexpr std::chrono::milliseconds kTick{100};

}  // namespace

LiveScreen::LiveScreen(Clock& clock) : clock_(clock) {}

LiveScreen::~LiveScreen() {
  stop_ = true;
  if (workingQueue_) workingQueue_->shutdown();
  if (encodeQueue_) {
    // The tick loop may have ended before it saw the flag; the end of the
    // stream is queued here then (finishStream runs once).
    encodeQueue_->async([this] { finishStream(); });
    encodeQueue_->shutdown();
  }
}

QVResult LiveScreen::start() {
  VXLogInfo("start capture");
  if (started_) return kQVCaptureStartFailed;
  // Taken before the connection is made, so that time counts: after 250 ms of connecting, tick 0
  // is followed by tick 3.
  startedAt_ = clock_.now();
  stop_ = false;
  std::string error;
  grabber_ =
      X11ScreenGrabber::open(displayName_.empty() ? nullptr : displayName_.c_str(), area_, error);
  if (!grabber_) {
    VXLogError("no screen to capture: %@", error);
    return kQVCaptureStartFailed;
  }
  const int width = resolutionWidth_ > 0 ? static_cast<int>(resolutionWidth_) : grabber_->width();
  const int height =
      resolutionHeight_ > 0 ? static_cast<int>(resolutionHeight_) : grabber_->height();
  publisher_ = std::make_unique<H264StreamPublisher>();
  const QVResult code = publisher_->open(streamUrl_, width, height);
  if (code != kQVSuccess) {
    publisher_.reset();
    grabber_.reset();
    return code;
  }
  // Neither stop() nor finishStream() clears this, so a second start() fails; a start that failed
  // above may be tried again.
  started_ = true;
  encodeQueue_ = std::make_unique<SerialQueue>(kCastrelEncodeQueue, clock_);
  workingQueue_ = std::make_unique<SerialQueue>(kCastrelWorkingQueue, clock_);
  workingQueue_->async([this] { tick(0); });
  return kQVSuccess;
}

void LiveScreen::stop() { stop_ = true; }

LiveScreen::Stats LiveScreen::stats() const {
  std::lock_guard lock(statsMutex_);
  return stats_;
}

void LiveScreen::tick(int64_t index) {
  if (stop_) {
    encodeQueue_->async([this] { finishStream(); });
    return;
  }
  if (!framePending_.exchange(true)) {
    encodeQueue_->async([this, index] {
      captureAndEncode(index);
      framePending_ = false;
    });
  } else {
    std::lock_guard lock(statsMutex_);
    ++stats_.ticksSkipped;
  }
  // The next tick on the 100-ms grid from the start; ticks missed while
  // this queue was held up are not run late.
  const auto elapsed = clock_.now() - startedAt_;
  int64_t next = index + 1;
  const int64_t due = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed) / kTick;
  // Tick 3 seen at 730 ms: due is 7, so the next is 8, 70 ms ahead.
  if (due >= next) next = due + 1;
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
      startedAt_ + next * kTick - clock_.now());
  workingQueue_->after(std::max(wait, std::chrono::milliseconds(0)), [this, next] { tick(next); });
}

void LiveScreen::captureAndEncode(int64_t index) {
  // finishStream() has reset grabber_ by then, so a later frame must not reach it.
  if (streamEnded_) return;
  GrabbedFrame frame;
  bool ok = grabber_->grab(frame);
  if (ok) {
    int px = 0, py = 0;
    if (grabber_->pointer(px, py)) {
      const CursorImage cursor = grabber_->cursorImage();
      const PixelRect rect =
          cursorRectInFrame(px, py, cursor.width, cursor.height, scale_, frame.height);
      blendCursor(frame.pixels, frame.strideBytes, frame.width, frame.height, cursor, rect);
    }
    // One tick is 100 ms, the encoder's time unit, so the index serves as pts and skipped ticks
    // leave a gap instead of speeding up playback.
    ok = publisher_->encode(frame, index);
  }
  const int64_t packets = publisher_->packetsWritten();
  // Locked only now, so that stats() does not wait for the encoding and the network.
  std::lock_guard lock(statsMutex_);
  if (ok) {
    ++stats_.framesEncoded;
  } else {
    ++stats_.framesDropped;
  }
  stats_.packetsWritten = packets;
  if (packets > 0 && stats_.firstPacketMs < 0) {
    stats_.firstPacketMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - startedAt_).count();
  }
}

void LiveScreen::finishStream() {
  if (streamEnded_ || !publisher_) return;
  streamEnded_ = true;
  publisher_->finish();
  grabber_.reset();
  {
    std::lock_guard lock(statsMutex_);
    stats_.packetsWritten = publisher_->packetsWritten();
    stats_.finished = true;
  }
  // Called after the lock is released, so the callback may ask for stats().
  if (finishedCallback_) finishedCallback_();
}

}  // namespace vx
