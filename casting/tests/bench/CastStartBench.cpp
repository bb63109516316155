// How long the GUI thread is held while a cast starts
// (cast_start_gui_lateness_ms): the casting controller against the local
// Movari service casts an Xvfb display of its own to a screen number, with
// ffmpeg as the RTSP receiver, and a 10-ms timer on the GUI thread records
// how late it fired at worst, from the Return in the input window until the
// cast is live. Five casts; the figure is their median, printed as
// "name: value" like every benchmark. It drives the casting windows, so it
// is built with casting/ and placed among the benchmark programs.
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "casting/CaptureSession.h"
#include "casting/CastResultText.h"
#include "casting/QVCastrel.h"
#include "casting/QVCastrelCloseWindowController.h"
#include "casting/QVCastrelWindowController.h"
#include "casting/tests/LatenessProbe.h"
#include "casting/tests/PrivateXDisplay.h"
#include "casting/tests/RtspReceiver.h"
#include "foundation/dispatch/MainQueue.h"
#include "localservice/LocalService.h"
#include "sdk/MovariAPIClient.h"
#include "sdk/MovariPushAPIClient.h"

namespace {

using namespace std::chrono_literals;
using vx::test::LatenessProbe;
constexpr int kCasts = 5;

bool pump(vx::MainQueue& main, const std::function<bool()>& done,
          std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    main.drain();
    QCoreApplication::processEvents();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
}

void pressReturn(QWidget* w) {
  for (auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
    QKeyEvent e(type, Qt::Key_Return, Qt::NoModifier, "\r");
    QCoreApplication::sendEvent(w, &e);
  }
}

void click(QWidget* w) {
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
  }
}

int run(vx::MainQueue& main) {
  movari::local::ServiceOptions options;
  options.clientID = "k7rm2pq9xw3bt5hv8ncj";
  options.clientSecret = "p3ke8wz0rdn6qy2hu5tmc9fa1xg7vbs4";
  movari::local::LocalService service(options);
  if (!service.start()) {
    std::printf("cast_start_error: the local service did not start\n");
    return 1;
  }
  service.addCastScreen("880100");
  const int64_t alice = service.addAccount("alice", "pw-alice");
  vx::ServiceConfig config =
      vx::ServiceConfig::forService(service.baseURL(), service.httpsBaseURL());
  config.caFile = service.caCertPath();
  vx::MovariAPIClient api(config, &main);
  api.setClientType(4);
  if (api.loginWithName("alice", "pw-alice", "ALL", std::nullopt) != vx::kQVSuccess) {
    std::printf("cast_start_error: sign-in failed\n");
    return 1;
  }
  api.setUserID(alice);
  vx::MovariPushAPIClient push(api, config.pushURL, main);
  const auto dir =
      std::filesystem::temp_directory_path() / ("vx-cast-start-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  std::vector<qint64> worst;
  for (int i = 0; i < kCasts; ++i) {
    vx::test::RtspReceiver receiver;
    if (!receiver.start("any", (dir / ("cast-" + std::to_string(i) + ".mkv")).string(), 30)) {
      std::printf("cast_start_error: no receiver\n");
      return 1;
    }
    std::vector<std::string> notes;
    vx::QVCastrel::Dependencies d;
    d.api = &api;
    d.push = &push;
    d.mainQueue = &main;
    d.clock = &vx::Clock::system();
    d.stream = vx::CastingStreamSettings{
        "rtsp://127.0.0.1:" + std::to_string(receiver.port()) + "/live/", "movari", "Tvbk8265"};
    d.makeCapture = vx::liveScreenFactory();
    d.notify = [&notes](const std::string&, const std::string& message) {
      notes.push_back(message);
    };
    d.animate = false;
    auto castrel = std::make_unique<vx::QVCastrel>(std::move(d));
    castrel->showInputWindow();
    QLineEdit* field = castrel->inputWindow()->inputField();
    field->setText("880100");
    auto live = [&notes] {
      return std::find(notes.begin(), notes.end(), vx::kCastLive) != notes.end();
    };
    LatenessProbe lateness;
    pressReturn(field);
    const bool wentLive = pump(main, live, 20s);
    lateness.stop();
    if (!wentLive) {
      std::printf("cast_start_error: the cast did not go live\n");
      return 1;
    }
    worst.push_back(lateness.worstMs());
    // Ends the cast from the close tab; the capture ends on its own threads.
    if (castrel->closeWindow()) click(castrel->closeWindow()->trackingView());
    pump(
        main, [] { return false; }, 300ms);
    castrel.reset();
    (void)receiver.waitForEnd(10s);
  }
  std::sort(worst.begin(), worst.end());
  std::printf("cast_start_gui_lateness_ms: %lld\n",
              static_cast<long long>(worst[worst.size() / 2]));
  service.stop();
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vx::test::PrivateXDisplay display;
  if (!display.start()) {
    std::printf("cast_start_error: no Xvfb\n");
    return 1;
  }
  // The windows draw offscreen; the capture reads the private display.
  ::setenv("DISPLAY", display.name().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int rc = 0;
  {
    QApplication app(argc, argv);
    vx::MainQueue main;
    main.bindToCurrentThread();
    rc = run(main);
  }
  return rc;
}
