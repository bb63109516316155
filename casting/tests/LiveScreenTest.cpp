// The live capture under a real X server (the Xvfb display of the test
// environment) publishing to a real RTSP receiver, then the recording read
// back with ffprobe and ffmpeg.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "casting/CastingStreamSettings.h"
#include "casting/CursorOverlay.h"
#include "casting/H264StreamPublisher.h"
#include "casting/LiveScreen.h"
#include "casting/tests/PrivateXDisplay.h"
#include "casting/tests/RtspReceiver.h"
#include "casting/tests/TestPattern.h"
#include "foundation/base/Log.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using Ms = std::chrono::milliseconds;

class LineSink : public LogSink {
 public:
  void log(LogLevel, std::string_view f, std::string_view m) override {
    std::lock_guard lock(mutex_);
    text_ += std::string(f) + ": " + std::string(m) + "\n";
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

// Sends standard error (of this process and of children started meanwhile)
// to a file while alive.
class StderrCapture {
 public:
  explicit StderrCapture(const fs::path& file) : file_(file) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  std::string finish() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
    }
    std::ifstream in(file_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  ~StderrCapture() { finish(); }

 private:
  fs::path file_;
  int saved_ = -1;
};

fs::path scratchDir(const std::string& name) {
  fs::path p = fs::temp_directory_path() / ("vx-cast-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

double fraction(const std::string& text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) return std::atof(text.c_str());
  const double den = std::atof(text.c_str() + slash + 1);
  return den == 0 ? 0 : std::atof(text.substr(0, slash).c_str()) / den;
}

TEST(CursorOverlayTest, RectangleFollowsTheFixedRule) {
  struct Case {
    double scale;
    PixelRect want;
  };
  for (const Case& c : {Case{1, {84, 165, 20, 30}}, Case{2, {188, 360, 40, 60}}}) {
    const PixelRect r = cursorRectBottomLeft(100, 200, 20, 30, c.scale);
    EXPECT_DOUBLE_EQ(r.x, c.want.x);
    EXPECT_DOUBLE_EQ(r.y, c.want.y);
    EXPECT_DOUBLE_EQ(r.width, c.want.width);
    EXPECT_DOUBLE_EQ(r.height, c.want.height);
  }
  // The same place in a top-left frame of 720 rows: the pointer at row
  // 720 - 200 = 520 puts the picture's top at 720 - (165 + 30) = 525.
  const PixelRect top = cursorRectInFrame(100, 520, 20, 30, 1, 720);
  EXPECT_DOUBLE_EQ(top.x, 84);
  EXPECT_DOUBLE_EQ(top.y, 525);
}

TEST(CursorOverlayTest, BlendingIsClippedToTheFrame) {
  std::vector<uint8_t> frame(4 * 4 * 4, 0x80);
  const CursorImage& arrow = builtInArrowCursor();
  // Mostly outside the frame: only the overlapping pixels change, nothing
  // is written beyond the buffer (ASan would say so).
  blendCursor(frame.data(), 16, 4, 4, arrow, PixelRect{-3, -5, 12, 19});
  blendCursor(frame.data(), 16, 4, 4, arrow, PixelRect{2, 2, 12, 19});
  EXPECT_EQ(frame[(2 * 4 + 2) * 4], 0x00) << "the arrow's black tip at (2, 2)";
}

TEST(StreamAddressTest, CredentialsGoInTheAddressAndNowhereElse) {
  CastingStreamSettings s{"rtsp://10.0.0.5:1935/live/", "movari", "p@ss:w/rd"};
  const std::string address = s.streamAddress("MTIzNDU=");
  EXPECT_EQ(address, "rtsp://movari:p%40ss%3Aw%2Frd@10.0.0.5:1935/live/MTIzNDU=");
  const struct {
    std::string in, out;
  } cases[] = {
      {address, "rtsp://10.0.0.5:1935/live/MTIzNDU="},
      {"Could not open 'rtsp://u:p@h:1/x' now", "Could not open 'rtsp://h:1/x' now"},
      {"a rtsp://u@h b http://x:y@z/", "a rtsp://h b http://z/"},
      {"no address here", "no address here"},
      {"rtsp://host:1935/live/a@b", "rtsp://host:1935/live/a@b"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactedAddress(c.in), c.out) << c.in;
}

TEST(LiveScreenTest, WithoutAnXServerStartFailsAndNothingRuns) {
  LiveScreen screen;
  screen.setDisplayName(":97");  // no server there
  screen.setStreamUrl("rtsp://127.0.0.1:9/live/x");
  EXPECT_EQ(screen.start(), kQVCaptureStartFailed);
  EXPECT_FALSE(screen.isRunning());
}

// A peer that answers every RTSP request with 403, so the muxer's header
// is refused.
class RefusingPeer {
 public:
  RefusingPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RefusingPeer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  void serve() {
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::string in;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
      const auto end = in.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      std::string cseq = "1";
      if (auto at = in.find("CSeq: "); at != std::string::npos) {
        cseq = in.substr(at + 6, in.find("\r\n", at) - at - 6);
      }
      const std::string reply = "RTSP/1.0 403 Forbidden\r\nCSeq: " + cseq + "\r\n\r\n";
      (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      in.clear();
    }
    ::close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(H264StreamPublisherTest, ConnectionAndHeaderFailuresHaveTheirCodes) {
  H264StreamPublisher nobody;
  EXPECT_EQ(nobody.open("rtsp://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/live/x",
                        640, 480),
            kQVCaptureStartFailed);

  RefusingPeer peer;
  H264StreamPublisher refused;
  // An odd size is rounded down to an even one, which libx264 accepts for
  // yuv420p: the encoder opens and only the header is refused.
  EXPECT_EQ(
      refused.open("rtsp://u:p@127.0.0.1:" + std::to_string(peer.port()) + "/live/x", 641, 481),
      kQVCaptureHeaderRefused);
  EXPECT_EQ(refused.width(), 640);
  EXPECT_EQ(refused.height(), 480);
}

class LiveScreenCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_.start()) GTEST_SKIP() << "needs Xvfb";
  }
  test::PrivateXDisplay display_;
};

TEST_F(LiveScreenCaptureTest, PublishesTheDisplayWithThePointer) {
  test::TestPattern pattern;
  ASSERT_TRUE(pattern.show(display_.name().c_str()));
  const int W = pattern.width(), H = pattern.height();
  const int pointerX = W / 2, pointerY = H * 2 / 3;
  pattern.movePointer(pointerX, pointerY);

  // The pattern is still: its picture is taken before streaming, so the
  // streaming time is not stretched by reading the screen back.
  const std::string screenshot = pattern.screenshotRGB();
  int cw = 0, ch = 0;
  pattern.cursorSize(cw, ch);

  const fs::path dir = scratchDir("capture");
  const fs::path recording = dir / "out.mkv";
  auto sink = std::make_shared<LineSink>();
  auto previousSink = setLogSink(sink);
  StderrCapture stderrFile(dir / "stderr.txt");

  test::RtspReceiver receiver;
  ASSERT_TRUE(receiver.start("cap1", recording.string()));
  const CastingStreamSettings settings{
      "rtsp://127.0.0.1:" + std::to_string(receiver.port()) + "/live/", "caster", "Pw-Qx81zz"};

  LiveScreen screen;
  screen.setDisplayName(display_.name());
  std::atomic<bool> finished{false};
  screen.setFinishedCallback([&] { finished = true; });
  screen.setStreamUrl(settings.streamAddress("cap1"));
  screen.setResolutionWidth(W);
  screen.setResolutionHeight(H);
  screen.setScale(1);
  ASSERT_EQ(screen.start(), kQVSuccess);
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(Ms(4000));
  const auto stopped = std::chrono::steady_clock::now();
  screen.stop();
  EXPECT_TRUE(receiver.waitForEnd(Ms(30000))) << "the receiver sees the end of the stream";
  for (int i = 0; i < 100 && !finished; ++i) std::this_thread::sleep_for(Ms(20));
  EXPECT_TRUE(finished);
  const LiveScreen::Stats stats = screen.stats();
  EXPECT_GT(stats.framesEncoded, 20) << "a loaded machine may skip ticks";
  EXPECT_EQ(stats.framesDropped, 0);
  const double wallSeconds = std::chrono::duration<double>(stopped - started).count();

  const std::string errors = stderrFile.finish();
  setLogSink(previousSink);
  for (const std::string& secret : {std::string("Pw-Qx81zz"), std::string("caster:")}) {
    EXPECT_EQ(errors.find(secret), std::string::npos) << errors;
    EXPECT_EQ(sink->text().find(secret), std::string::npos) << sink->text();
  }

  const nlohmann::json info = test::probe(recording.string());
  ASSERT_TRUE(info.is_object()) << "ffprobe could not read the recording";
  ASSERT_FALSE(info["streams"].empty());
  const nlohmann::json& v = info["streams"][0];
  EXPECT_EQ(v.value("codec_name", ""), "h264");
  EXPECT_EQ(v.value("pix_fmt", ""), "yuv420p");
  EXPECT_EQ(v.value("width", 0), W);
  EXPECT_EQ(v.value("height", 0), H);
  EXPECT_DOUBLE_EQ(fraction(v.value("r_frame_rate", "")), 10.0);
  EXPECT_EQ(v.value("has_b_frames", -1), 0);
  int sinceKey = 0, maxDistance = 0, frames = 0;
  for (const auto& f : info["frames"]) {
    ++frames;
    EXPECT_NE(f.value("pict_type", ""), "B");
    sinceKey = f.value("key_frame", 0) == 1 ? 0 : sinceKey + 1;
    maxDistance = std::max(maxDistance, sinceKey);
  }
  EXPECT_GT(frames, 20);
  EXPECT_LT(maxDistance, 10) << "a key frame at least every 10 frames";
  const double duration = std::atof(info["format"].value("duration", "0").c_str());
  // A tick skipped on a loaded machine (the frame before it still queued)
  // leaves a gap that the receiver's recording does not count; each may take
  // its 0.1 s off the duration.
  EXPECT_NEAR(duration, wallSeconds,
              wallSeconds * 0.1 + 0.1 * static_cast<double>(stats.ticksSkipped))
      << "encoded " << stats.framesEncoded << ", skipped " << stats.ticksSkipped << ", frames "
      << frames;
  const double bitRate = std::atof(info["format"].value("bit_rate", "0").c_str());
  EXPECT_GT(bitRate, 0);
  EXPECT_LE(bitRate, 750000);

  // The picture at 3 s against the screen (pointer area left out), then
  // the pointer's own pixels.
  const std::string frame = test::frameAt(recording.string(), std::min(3.0, duration - 0.5));
  ASSERT_EQ(frame.size(), screenshot.size());
  const PixelRect cursor = cursorRectInFrame(pointerX, pointerY, cw, ch, 1, H);
  auto inCursor = [&](int x, int y) {
    return x >= cursor.x - 4 && x < cursor.x + cursor.width + 4 && y >= cursor.y - 4 &&
           y < cursor.y + cursor.height + 4;
  };
  double squared = 0;
  size_t count = 0;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      if (inCursor(x, y)) continue;
      for (int c = 0; c < 3; ++c) {
        const size_t i = (static_cast<size_t>(y) * W + x) * 3 + c;
        const double d = static_cast<unsigned char>(frame[i]) -
                         static_cast<double>(static_cast<unsigned char>(screenshot[i]));
        squared += d * d;
        ++count;
      }
    }
  }
  const double mse = squared / static_cast<double>(count);
  const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
  EXPECT_GE(psnr, 30.0);

  ASSERT_GT(cw, 0);
  int changed = 0;
  for (int y = static_cast<int>(cursor.y); y < cursor.y + cursor.height; ++y) {
    for (int x = static_cast<int>(cursor.x); x < cursor.x + cursor.width; ++x) {
      if (x < 0 || y < 0 || x >= W || y >= H) continue;
      const size_t i = (static_cast<size_t>(y) * W + x) * 3;
      int diff = 0;
      for (int c = 0; c < 3; ++c) {
        diff += std::abs(static_cast<unsigned char>(frame[i + c]) -
                         static_cast<unsigned char>(screenshot[i + c]));
      }
      if (diff > 90) ++changed;
    }
  }
  EXPECT_GE(changed, 10) << "the pointer is drawn in its rectangle";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vx
