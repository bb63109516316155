// A whole cast: the controller against the local service casts the screen
// (an Xvfb display of the test's own) to a screen number, with ffmpeg as the
// RTSP receiver; ffprobe then reads what arrived. A timer on the GUI thread
// measures its own lateness the whole time: starting, running and stopping
// a cast must never hold the GUI thread, not even when the receiver stalls.
#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <filesystem>

#include "casting/CastResultText.h"
#include "casting/tests/CastrelFixture.h"
#include "casting/tests/LatenessProbe.h"
#include "casting/tests/PrivateXDisplay.h"
#include "casting/tests/RtspReceiver.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The most a GUI-thread step may take here. What it guards against waits for
// the link (connecting, the frame in flight, the trailer: up to 5 s each);
// on an idle machine the worst lateness stays under 100 ms, but a CI machine
// running tests side by side under the sanitizers adds scheduling delays of
// a few hundred milliseconds, so the bound leaves room for those.
constexpr qint64 kHeldMs = 500;

class CastToReceiverTest : public CastrelFixture {
 protected:
  void SetUp() override {
    if (!display_.start()) GTEST_SKIP() << "needs Xvfb";
    // The capture reads the display named by $DISPLAY.
    ::setenv("DISPLAY", display_.name().c_str(), 1);
    CastrelFixture::SetUp();
    dir_ = fs::path(VX_CMAKE_BINARY_DIR) / "test-artifacts" /
           ("cast-to-receiver-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    CastrelFixture::TearDown();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The controller again, now with real captures publishing to `port`.
  void castTo(int port) {
    castrel_.reset();
    QVCastrel::Dependencies d;
    d.api = api_.get();
    d.push = push_.get();
    d.mainQueue = main_.get();
    d.clock = clock_.get();
    d.stream = CastingStreamSettings{"rtsp://127.0.0.1:" + std::to_string(port) + "/live/",
                                     "movari", "Tvbk8265"};
    d.makeCapture = [this, live = liveScreenFactory()](const CaptureSpec& spec) {
      ++capturesMade_;
      return live(spec);
    };
    d.notify = [this](const std::string&, const std::string& message) {
      notes_.push_back(message);
    };
    d.animate = false;
    castrel_ = std::make_unique<QVCastrel>(std::move(d));
  }

  // Enters the number in the input window and waits until the cast is live.
  bool goLive() {
    notes_.clear();
    typeNumber("880100");
    return pump([&] { return noted(kCastLive); }, seconds(20));
  }

  // Clicks the close tab; how long the click took on the GUI thread.
  qint64 stopFromTheCloseTab() {
    EXPECT_NE(castrel_->closeWindow(), nullptr);
    if (!castrel_->closeWindow()) return -1;
    QElapsedTimer t;
    t.start();
    click(castrel_->closeWindow()->trackingView());
    return t.elapsed();
  }

  PrivateXDisplay display_;
  fs::path dir_;
  int capturesMade_ = 0;
};

TEST_F(CastToReceiverTest, TheScreenArrivesAsH264AndNothingHoldsTheGuiThread) {
  service_->addCastScreen("880100");
  const fs::path recording = dir_ / "cast.mkv";
  RtspReceiver receiver;
  ASSERT_TRUE(receiver.start("any", recording.string()));
  castTo(receiver.port());

  // From Return to a live cast: the capture connects and starts its
  // encoder away from the GUI thread.
  castrel_->showInputWindow();
  auto starting = std::make_unique<LatenessProbe>();
  ASSERT_TRUE(goLive()) << "the cast did not go live";
  starting->stop();
  EXPECT_LT(starting->worstMs(), kHeldMs) << "starting the cast held the GUI thread";
  EXPECT_EQ(castrel_->status(), 2u);
  advance(seconds(2));  // the input window shrinks into the close tab

  // Running and stopping.
  LatenessProbe lateness;
  pump([] { return false; }, milliseconds(2500));  // frames flow
  const qint64 click = stopFromTheCloseTab();
  EXPECT_EQ(castrel_->status(), 0u);
  pump([] { return false; }, milliseconds(500));
  lateness.stop();
  EXPECT_LT(click, kHeldMs) << "stopping returns at once";
  EXPECT_LT(lateness.worstMs(), kHeldMs) << "the GUI thread was held";

  ASSERT_TRUE(receiver.waitForEnd(seconds(10))) << "the receiver saw the stream end";
  const nlohmann::json info = probe(recording.string());
  ASSERT_TRUE(info.is_object() && !info["streams"].empty()) << "nothing arrived";
  const nlohmann::json& v = info["streams"][0];
  const QSize size = QGuiApplication::primaryScreen()->geometry().size();
  EXPECT_EQ(v.value("codec_name", ""), "h264");
  EXPECT_EQ(v.value("width", 0), size.width() & ~1);
  EXPECT_EQ(v.value("height", 0), size.height() & ~1);
  EXPECT_GE(info["frames"].size(), 10u);
}

TEST_F(CastToReceiverTest, StoppingWhileTheReceiverStallsReturnsAtOnce) {
  service_->addCastScreen("880100");
  RtspReceiver receiver;
  ASSERT_TRUE(receiver.start("any", (dir_ / "stalled.mkv").string()));
  castTo(receiver.port());
  castrel_->showInputWindow();
  ASSERT_TRUE(goLive());
  advance(seconds(2));  // the input window shrinks into the close tab
  pump([] { return false; }, milliseconds(1000));

  // The receiver stops reading and answering: ending the stream now waits
  // for the link's time-outs, on the capture's own threads.
  ASSERT_TRUE(receiver.pause());
  LatenessProbe lateness;
  const qint64 click = stopFromTheCloseTab();
  pump([] { return false; }, milliseconds(1500));
  lateness.stop();
  EXPECT_EQ(castrel_->status(), 0u);
  EXPECT_LT(click, kHeldMs);
  EXPECT_LT(lateness.worstMs(), kHeldMs) << "the GUI thread was held";

  // The link comes back: the capture, long released by the controller,
  // still ends its stream properly and the receiver sees the end.
  receiver.resume();
  EXPECT_TRUE(receiver.waitForEnd(seconds(20)));
}

TEST_F(CastToReceiverTest, AScreenThatRefusesTheDemoGetsNothingOfTheDesktop) {
  service_->addCastScreen("880100");
  const fs::path recording = dir_ / "after-refusal.mkv";
  RtspReceiver receiver;
  ASSERT_TRUE(receiver.start("any", recording.string()));
  castTo(receiver.port());

  castrel_->showInputWindow();
  typeNumber("4711");  // the service knows no such screen
  QLabel* error = castrel_->inputWindow()->errorLabel();
  ASSERT_TRUE(pump([&] { return error->isVisible(); }, seconds(20)));
  EXPECT_EQ(error->text().toStdString(), "屏幕号不存在");
  // Time enough for a capture to connect and send frames.
  pump([] { return false; }, milliseconds(1500));
  EXPECT_FALSE(hasConnection(receiver.port())) << "the desktop was sent after the refusal";
  EXPECT_EQ(capturesMade_, 0);
  EXPECT_EQ(castrel_->status(), 2u) << "the window waits for another number";

  // The right number on the same demo: now the screen gets the desktop.
  ASSERT_TRUE(goLive());
  EXPECT_EQ(capturesMade_, 1);
  advance(seconds(2));
  pump([] { return false; }, milliseconds(1500));
  stopFromTheCloseTab();
  ASSERT_TRUE(receiver.waitForEnd(seconds(10)));
  const nlohmann::json info = probe(recording.string());
  ASSERT_TRUE(info.is_object() && !info["streams"].empty()) << "nothing arrived";
  EXPECT_GE(info["frames"].size(), 5u);
}

}  // namespace
}  // namespace vx::test
