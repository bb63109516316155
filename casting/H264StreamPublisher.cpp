/*
 * Turns captured frames into H.264 packets and sends them over one RTSP connection. open()
 * prepares the format context, encoder, picture and packet before it connects; encode() scales a
 * frame into the reused picture_ and hands it to the encoder, and drainPackets() passes on the
 * packets that come out. headerWritten_ marks the span in which encoding and the trailer are
 * allowed. An early return from open() leaves partly built members for the next release(), which
 * open(), finish() and the destructor run.
 */
#include "casting/H264StreamPublisher.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "casting/CastingStreamSettings.h"

namespace vx {

namespace {

constexpr const char* kOutputFormat = "rtsp";
constexpr int kFramesPerSecond = 10;
constexpr int kGopSize = 10;

void redactingLog(void* avcl, int level, const char* fmt, va_list args) {
  // A custom callback replaces FFmpeg's own level filter, so the level has to be tested here.
  if (level > av_log_get_level()) return;
  char line[1024];
  int printPrefix = 1;
  av_log_format_line2(avcl, level, fmt, args, line, sizeof line, &printPrefix);
  const std::string text = redactedAddress(line);
  std::fputs(text.c_str(), stderr);
}

// An error of the connection itself (nobody listening, no route, time-out)
// rather than a refusal of what we sent.
bool isConnectionError(int err) {
  // This list decides between two failure codes of open(): a header error not in it, such as
  // AVERROR_INVALIDDATA, counts as a refusal.
  return err == AVERROR(ECONNREFUSED) || err == AVERROR(ETIMEDOUT) ||
         err == AVERROR(EHOSTUNREACH) || err == AVERROR(ENETUNREACH) ||
         err == AVERROR(ECONNRESET) || err == AVERROR(EIO);
}

}  // namespace

void installRedactingAVLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(redactingLog);
  });
}

H264StreamPublisher::~H264StreamPublisher() { release(); }

QVResult H264StreamPublisher::open(const std::string& address, int width, int height) {
  installRedactingAVLog();
  release();
  redacted_ = redactedAddress(address);
  // Clearing the lowest bit rounds down: 1365 becomes 1364, and 1 becomes 0, which the next test
  // rejects.
  width_ = width & ~1;
  height_ = height & ~1;
  if (width_ <= 0 || height_ <= 0) return kQVCaptureStartFailed;
  avformat_network_init();

  if (avformat_alloc_output_context2(&format_, nullptr, kOutputFormat, address.c_str()) < 0 ||
      !format_) {
    return kQVCaptureStartFailed;
  }
  stream_ = avformat_new_stream(format_, nullptr);
  if (!stream_) {
    std::fputs("Could not alloc stream\n", stderr);
    return kQVCaptureStartFailed;
  }
  stream_->id = static_cast<int>(format_->nb_streams) - 1;
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) {
    std::fputs("Codec not found\n", stderr);
    return kQVCaptureStartFailed;
  }
  codec_ = avcodec_alloc_context3(codec);
  if (!codec_) {
    std::fputs("Could not allocate video codec context\n", stderr);
    return kQVCaptureStartFailed;
  }
  codec_->codec_type = AVMEDIA_TYPE_VIDEO;
  codec_->codec_id = AV_CODEC_ID_H264;
  codec_->pix_fmt = AV_PIX_FMT_YUV420P;
  codec_->gop_size = kGopSize;
  codec_->max_b_frames = 0;
  codec_->width = width_;
  codec_->height = height_;
  // The cast comes first so that the product is formed in 64 bits; 1280 x 720 gives 3,686,400
  // bit/s.
  codec_->bit_rate = static_cast<int64_t>(width_) * height_ * 4;
  codec_->time_base = AVRational{1, kFramesPerSecond};
  codec_->framerate = AVRational{kFramesPerSecond, 1};
  // Has to be set before avcodec_open2: the encoder then puts its parameter sets in extradata,
  // which the copy into codecpar below hands to the muxer.
  if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  AVDictionary* options = nullptr;
  av_dict_set(&options, "vcodec", "libx264", 0);
  av_dict_set(&options, "r", "10", 0);
  av_dict_set(&options, "preset", "ultrafast", 0);
  av_dict_set(&options, "tune", "zerolatency", 0);
  av_dict_set(&options, "f", kOutputFormat, 0);
  av_dict_set(&options, "maxrate", "750k", 0);
  av_dict_set(&options, "bufsize", "3000k", 0);
  av_dict_set(&options, "pix_fmt", "yuv420p", 0);
  av_dict_set(&options, "muxdelay", "0.1", 0);
  const int opened = avcodec_open2(codec_, codec, &options);
  av_dict_free(&options);  // options the encoder did not take
  if (opened < 0) {
    std::fputs("Could not open codec\n", stderr);
    return kQVCaptureStartFailed;
  }
  if (avcodec_parameters_from_context(stream_->codecpar, codec_) < 0) {
    std::fputs("Could not open codec\n", stderr);
    return kQVCaptureStartFailed;
  }
  // Only a proposal: the muxer may replace the stream's time base while writing the header, so
  // drainPackets() converts the times of its packets.
  stream_->time_base = codec_->time_base;
  stream_->avg_frame_rate = codec_->framerate;

  picture_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!picture_ || !packet_) {
    std::fputs("could not allocate frame !", stderr);
    return kQVCaptureStartFailed;
  }
  picture_->format = AV_PIX_FMT_YUV420P;
  picture_->width = width_;
  picture_->height = height_;
  if (av_frame_get_buffer(picture_, 0) < 0) {
    std::fputs("Memory not allocated!", stderr);
    return kQVCaptureStartFailed;
  }

  // The rtsp muxer connects while writing the header; other formats need
  // their output opened first.
  if (!(format_->oformat->flags & AVFMT_NOFILE)) {
    if (avio_open(&format_->pb, address.c_str(), AVIO_FLAG_WRITE) < 0) {
      std::fprintf(stderr, "Could not open '%s'\n", redacted_.c_str());
      return kQVCaptureStartFailed;
    }
  }
  AVDictionary* muxOptions = nullptr;
  av_dict_set(&muxOptions, "rtsp_transport", "tcp", 0);
  av_dict_set(&muxOptions, "timeout", "5000000", 0);  // microseconds
  const int header = avformat_write_header(format_, &muxOptions);
  av_dict_free(&muxOptions);
  if (header < 0) {
    if (isConnectionError(header)) {
      std::fprintf(stderr, "Could not open '%s'\n", redacted_.c_str());
      return kQVCaptureStartFailed;
    }
    std::fprintf(stderr, "Could not write header '%d'\n", header);
    return kQVCaptureHeaderRefused;
  }
  headerWritten_ = true;
  return kQVSuccess;
}

bool H264StreamPublisher::encode(const GrabbedFrame& frame, int64_t pts) {
  if (!headerWritten_ || !frame.pixels) return false;
  // The scaler is kept while the source size stays the same. A failed creation leaves it null, so
  // the next frame tries again.
  if (!scaler_ || scalerSourceWidth_ != frame.width || scalerSourceHeight_ != frame.height) {
    sws_freeContext(scaler_);
    const AVPixelFormat source =
        frame.format == GrabbedPixelFormat::BGRX ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_0RGB;
    scaler_ = sws_getContext(frame.width, frame.height, source, width_, height_, AV_PIX_FMT_YUV420P,
                             SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    scalerSourceWidth_ = frame.width;
    scalerSourceHeight_ = frame.height;
    if (!scaler_) return false;
  }
  // The encoder may still hold a reference to the last picture's buffer; in that case picture_
  // gets a new one, so that scaling does not overwrite data in use.
  if (av_frame_make_writable(picture_) < 0) return false;
  const uint8_t* const planes[1] = {frame.pixels};
  const int strides[1] = {frame.strideBytes};
  sws_scale(scaler_, planes, strides, 0, frame.height, picture_->data, picture_->linesize);
  picture_->pts = pts;
  if (avcodec_send_frame(codec_, picture_) < 0) {
    std::fputs("Error encoding frame\n", stderr);
    return false;
  }
  return drainPackets();
}

bool H264StreamPublisher::drainPackets() {
  bool ok = true;
  for (;;) {
    const int got = avcodec_receive_packet(codec_, packet_);
    // EAGAIN means that the encoder wants another frame, EOF that it is empty after the flush in
    // finish().
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
    if (got < 0) {
      std::fputs("Error encoding frame\n", stderr);
      return false;
    }
    packet_->stream_index = stream_->index;
    // Without B-frames decoding order is presentation order, so pts can stand in for dts.
    if (packet_->dts == AV_NOPTS_VALUE) packet_->dts = packet_->pts;
    // If the muxer chose 1/90000 s, a pts of 5 tenths becomes 45000.
    av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
    if (av_interleaved_write_frame(format_, packet_) < 0) {
      std::fputs("error writing frame\n", stderr);
      // Draining goes on after a failed write; packets left in the encoder could make it refuse
      // the next frame.
      ok = false;
    } else {
      ++packets_;
    }
    av_packet_unref(packet_);
  }
  return ok;
}

void H264StreamPublisher::finish() {
  if (headerWritten_) {
    // A null frame starts the flush; the last packets have to be written before the trailer.
    if (avcodec_send_frame(codec_, nullptr) >= 0) (void)drainPackets();
    av_write_trailer(format_);
    headerWritten_ = false;
  }
  release();
}

// Works at whatever stage open() stopped, as the free calls accept null. The output is closed
// before the context that holds it, and stream_ is only cleared because format_ owns it. packets_
// stays, since LiveScreen reads the count after finish().
void H264StreamPublisher::release() {
  headerWritten_ = false;
  sws_freeContext(scaler_);
  scaler_ = nullptr;
  av_frame_free(&picture_);
  av_packet_free(&packet_);
  avcodec_free_context(&codec_);
  if (format_) {
    if (!(format_->oformat->flags & AVFMT_NOFILE) && format_->pb) avio_closep(&format_->pb);
    avformat_free_context(format_);
    format_ = nullptr;
  }
  stream_ = nullptr;
}

}  // namespace vx
