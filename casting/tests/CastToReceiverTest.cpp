// A whole cast: the controller against the local service casts the screen
// (an Xvfb display of the test's own) to a screen number, with ffmpeg as the
// RTSP receiver; ffprobe then reads what arrived. Starting and ending a cast
// wait for the link (connecting, the trailer: up to the connection time-out
// each): the tests hold the capture's start and the end of its stream at
// gates and check that the GUI thread keeps answering while they are held.
#include <gtest/gtest.h>
#include <signal.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "casting/CastResultText.h"
#include "casting/tests/CastrelFixture.h"
#include "casting/tests/PrivateXDisplay.h"
#include "casting/tests/RtspReceiver.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A gate a capture's thread waits at until the test opens it. It gives up
// after 20 s, so that a GUI thread wrongly waiting behind it ends the test
// with a failure instead of hanging it. Shared with the capture, which may
// outlive the test body.
class Gate {
 public:
  explicit Gate(bool open = false) : open_(open) {}
  void wait() {
    std::unique_lock lock(mutex_);
    waiter_ = std::this_thread::get_id();
    reached_ = true;
    if (!changed_.wait_for(lock, seconds(20), [this] { return open_; })) gaveUp_ = true;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  bool reached() {
    std::lock_guard lock(mutex_);
    return reached_;
  }
  bool gaveUp() {
    std::lock_guard lock(mutex_);
    return gaveUp_;
  }
  std::thread::id waiter() {
    std::lock_guard lock(mutex_);
    return waiter_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_;
  bool reached_ = false;
  bool gaveUp_ = false;
  std::thread::id waiter_;
};

// The real capture, its start() held at a gate first.
class HeldStart final : public CaptureSession {
 public:
  HeldStart(std::unique_ptr<CaptureSession> real, std::shared_ptr<Gate> gate)
      : real_(std::move(real)), gate_(std::move(gate)) {}
  QVResult start() override {
    gate_->wait();
    return real_->start();
  }
  void stop() override { real_->stop(); }

 private:
  std::unique_ptr<CaptureSession> real_;
  std::shared_ptr<Gate> gate_;
};

// Counts the turns of a 10-ms timer on the GUI thread: it only turns while
// the GUI thread runs its events.
class GuiTicks {
 public:
  GuiTicks() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { ++count_; });
    timer_.start(10);
  }
  int count() const { return count_; }

 private:
  QTimer timer_;
  int count_ = 0;
};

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
    startGate_->open();
    endGate_->open();
    CastrelFixture::TearDown();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The controller again, now with real captures publishing to `port`;
  // `holdGates` holds their start and the end of their streams at
  // startGate_ and endGate_.
  void castTo(int port, bool holdGates = false) {
    castrel_.reset();
    startGate_ = std::make_shared<Gate>(!holdGates);
    endGate_ = std::make_shared<Gate>(!holdGates);
    QVCastrel::Dependencies d;
    d.api = api_.get();
    d.push = push_.get();
    d.mainQueue = main_.get();
    d.clock = clock_.get();
    d.stream = CastingStreamSettings{"rtsp://127.0.0.1:" + std::to_string(port) + "/live/",
                                     "movari", "Tvbk8265"};
    d.makeCapture = [this, start = startGate_,
                     live = liveScreenFactory([end = endGate_] { end->wait(); })](
                        const CaptureSpec& spec) -> std::unique_ptr<CaptureSession> {
      ++capturesMade_;
      return std::make_unique<HeldStart>(live(spec), start);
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

  // Pumps until `gate` is reached and then until the GUI thread has run
  // five more timer turns while it stays held.
  bool guiAnswersWhileHeld(Gate& gate) {
    GuiTicks ticks;
    if (!pump([&] { return gate.reached(); }, seconds(30))) return false;
    const int from = ticks.count();
    return pump([&] { return ticks.count() >= from + 5; }, seconds(30)) && !gate.gaveUp();
  }

  // Clicks the close tab.
  void stopFromTheCloseTab() {
    ASSERT_NE(castrel_->closeWindow(), nullptr);
    click(castrel_->closeWindow()->trackingView());
  }

  PrivateXDisplay display_;
  fs::path dir_;
  int capturesMade_ = 0;
  std::shared_ptr<Gate> startGate_ = std::make_shared<Gate>(true);
  std::shared_ptr<Gate> endGate_ = std::make_shared<Gate>(true);
};

TEST_F(CastToReceiverTest, TheScreenArrivesAsH264AndNothingHoldsTheGuiThread) {
  service_->addCastScreen("880100");
  const fs::path recording = dir_ / "cast.mkv";
  RtspReceiver receiver;
  ASSERT_TRUE(receiver.start("any", recording.string()));
  castTo(receiver.port(), /*holdGates=*/true);
  const std::thread::id gui = std::this_thread::get_id();

  // From Return to a live cast: while the capture's start (connecting,
  // opening the encoder) is held, the GUI thread answers.
  castrel_->showInputWindow();
  notes_.clear();
  typeNumber("880100");
  EXPECT_TRUE(guiAnswersWhileHeld(*startGate_)) << "starting the cast held the GUI thread";
  EXPECT_NE(startGate_->waiter(), gui) << "the capture was started on the GUI thread";
  startGate_->open();
  ASSERT_TRUE(pump([&] { return noted(kCastLive); }, seconds(20))) << "the cast did not go live";
  EXPECT_EQ(castrel_->status(), 2u);
  advance(seconds(2));  // the input window shrinks into the close tab

  // Running and stopping: the click returns with the cast over while the
  // end of the stream is still held.
  pump([] { return false; }, milliseconds(2500));  // frames flow
  stopFromTheCloseTab();
  EXPECT_EQ(castrel_->status(), 0u);
  EXPECT_TRUE(guiAnswersWhileHeld(*endGate_)) << "ending the stream held the GUI thread";
  EXPECT_NE(endGate_->waiter(), gui);
  endGate_->open();

  ASSERT_TRUE(receiver.waitForEnd(seconds(30))) << "the receiver saw the stream end";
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
  castTo(receiver.port(), /*holdGates=*/true);
  startGate_->open();
  castrel_->showInputWindow();
  ASSERT_TRUE(goLive());
  advance(seconds(2));  // the input window shrinks into the close tab
  pump([] { return false; }, milliseconds(1000));

  // The receiver stops reading and answering: ending the stream now waits
  // for the link, on the capture's own threads. The GUI thread answers
  // while the receiver is stalled and the end is held.
  ASSERT_TRUE(receiver.pause());
  stopFromTheCloseTab();
  EXPECT_EQ(castrel_->status(), 0u);
  GuiTicks ticks;
  EXPECT_TRUE(pump([&] { return ticks.count() >= 5; }, seconds(30))) << "the GUI thread was held";

  // The link comes back: the capture, long released by the controller,
  // still ends its stream properly and the receiver sees the end.
  receiver.resume();
  EXPECT_TRUE(guiAnswersWhileHeld(*endGate_)) << "ending the stream held the GUI thread";
  endGate_->open();
  EXPECT_TRUE(receiver.waitForEnd(seconds(30)));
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
  ASSERT_TRUE(receiver.waitForEnd(seconds(30)));
  const nlohmann::json info = probe(recording.string());
  ASSERT_TRUE(info.is_object() && !info["streams"].empty()) << "nothing arrived";
  EXPECT_GE(info["frames"].size(), 5u);
}

}  // namespace
}  // namespace vx::test
