// Encodes captured frames as H.264 (libx264) and publishes them with
// FFmpeg's "rtsp" muxer.
//
// Encoder: yuv420p, a key frame at least every 10 frames, 10 frames per
// second (time base 1/10 s), no B-frames, preset "ultrafast", tune
// "zerolatency", peak rate 750 kbit/s with a 3000 kbit buffer, nominal bit
// rate width x height x 4. Odd sizes are rounded down to even ones (yuv420p
// has no odd sizes). Captured BGRX/XRGB rows go to swscale as they are.
//
// Result codes of open(): 0; kQVCaptureStartFailed (-100) when the stream,
// encoder or connection cannot be made; kQVCaptureHeaderRefused (-5) when
// the receiver refuses the stream header. Every text written to standard
// error, FFmpeg's own lines included, has the address's user information
// removed (redactedAddress).
//
// Threading: one thread at a time (the capture's encode queue). Not
// copyable. The destructor frees everything; finish() first ends the stream
// properly.
#pragma once

#include <cstdint>
#include <string>

#include "casting/X11ScreenGrabber.h"
#include "foundation/base/QVErrorCodes.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace vx {

class H264StreamPublisher {
 public:
  H264StreamPublisher() = default;
  ~H264StreamPublisher();
  H264StreamPublisher(const H264StreamPublisher&) = delete;
  H264StreamPublisher& operator=(const H264StreamPublisher&) = delete;

  // Builds the encoder for width x height and connects to `address`
  // (blocking up to the connection time-out of 5 s).
  [[nodiscard]] QVResult open(const std::string& address, int width, int height);

  // Scales one captured frame to the encoded size and sends it with the
  // presentation time `pts` (tenths of a second since the start). False when
  // the frame was dropped (the stream goes on).
  [[nodiscard]] bool encode(const GrabbedFrame& frame, int64_t pts);

  // Flushes the encoder, writes the trailer (the receiver learns that the
  // stream ended) and closes the connection. Idempotent.
  void finish();

  int width() const { return width_; }
  int height() const { return height_; }
  int64_t packetsWritten() const { return packets_; }

 private:
  bool drainPackets();
  void release();

  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVStream* stream_ = nullptr;
  AVFrame* picture_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* scaler_ = nullptr;
  int scalerSourceWidth_ = 0;
  int scalerSourceHeight_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool headerWritten_ = false;
  int64_t packets_ = 0;
  std::string redacted_;
};

// Installs (once per process) FFmpeg's log callback that removes user
// information from every line and keeps only errors.
void installRedactingAVLog();

}  // namespace vx
