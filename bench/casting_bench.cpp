// Live casting cost: the CPU the casting process uses while it streams a
// 1280x720 display at 10 frames per second (cast_cpu_percent), and the time
// from the start of a capture to its first written frame
// (cast_first_packet_ms). The peer is FFmpeg's own x11grab publishing the
// same picture with the same encoder settings in the same run
// (peer_ffmpeg_x11grab_cpu_percent). Without $DISPLAY an Xvfb display of
// 1280x720 is started for the run. A part that cannot run (no display, no
// receiver, a capture or a peer that does not start) prints
// "cast_error: <why>" and the program ends with a non-zero status.
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bench/BenchReport.h"
#include "casting/LiveScreen.h"
#include "casting/tests/RtspReceiver.h"
#include "casting/tests/TestPattern.h"
#include "platform/Spawn.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kStreamTime = 10s;

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// utime + stime of another process, in seconds (0 when it is gone).
double childCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14 || i == 15) ticks += std::atof(f.c_str());
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

pid_t startXvfb() {
  for (int n = 57; n < 90; ++n) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    if (std::filesystem::exists(socket)) continue;
    vx::platform::SpawnRequest r;
    r.searchPath = true;
    r.argv = {"Xvfb",    ":" + std::to_string(n), "-screen", "0", "1280x720x24", "-nolisten", "tcp",
              "-noreset"};
    pid_t pid = 0;
    if (vx::platform::startProcess(r, pid) != 0) return 0;
    for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) {
      std::this_thread::sleep_for(25ms);
    }
    ::setenv("DISPLAY", (":" + std::to_string(n)).c_str(), 1);
    std::this_thread::sleep_for(200ms);
    return pid;
  }
  return 0;
}

}  // namespace

int run();

int main() {
  pid_t xvfb = 0;
  if (!std::getenv("DISPLAY")) xvfb = startXvfb();
  const int rc = run();  // every X connection is closed before the server goes
  if (xvfb > 0) {
    ::kill(xvfb, SIGTERM);
    vx::platform::SpawnResult ignored;
    (void)vx::platform::waitForProcess(xvfb, 5s, ignored);
  }
  return rc;
}

int run() {
  vx::test::TestPattern pattern;
  if (!pattern.show()) {
    std::printf("cast_error: no X display\n");
    return 1;
  }
  pattern.movePointer(640, 480);
  const auto dir =
      std::filesystem::temp_directory_path() / ("vx-cast-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  {
    vx::test::RtspReceiver receiver;
    if (!receiver.start("bench", (dir / "ours.mkv").string(), 30)) {
      std::printf("cast_error: no receiver\n");
      return 1;
    }
    vx::LiveScreen screen;
    screen.setStreamUrl("rtsp://127.0.0.1:" + std::to_string(receiver.port()) + "/live/bench");
    screen.setResolutionWidth(1280);
    screen.setResolutionHeight(720);
    const double cpu0 = processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (screen.start() != vx::kQVSuccess) {
      std::printf("cast_error: capture did not start\n");
      return 1;
    }
    std::this_thread::sleep_for(kStreamTime);
    const double cpu = processCpuSeconds() - cpu0;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    screen.stop();
    (void)receiver.waitForEnd(5s);
    vx::bench::printFigure("cast_cpu_percent", 100.0 * cpu / wall);
    vx::bench::printFigure("cast_first_packet_ms",
                           static_cast<double>(screen.stats().firstPacketMs));
  }

  bool peerRan = false;
  {
    vx::test::RtspReceiver receiver;
    if (!receiver.start("peer", (dir / "peer.mkv").string(), 30)) {
      std::printf("cast_error: no receiver for the peer\n");
    } else {
      vx::platform::SpawnRequest r;
      r.searchPath = true;
      const std::string display = std::getenv("DISPLAY");
      r.argv = {"ffmpeg",
                "-nostdin",
                "-loglevel",
                "error",
                "-f",
                "x11grab",
                "-framerate",
                "10",
                "-video_size",
                "1280x720",
                "-i",
                display,
                "-c:v",
                "libx264",
                "-preset",
                "ultrafast",
                "-tune",
                "zerolatency",
                "-g",
                "10",
                "-bf",
                "0",
                "-maxrate",
                "750k",
                "-bufsize",
                "3000k",
                "-pix_fmt",
                "yuv420p",
                "-f",
                "rtsp",
                "-rtsp_transport",
                "tcp",
                "rtsp://127.0.0.1:" + std::to_string(receiver.port()) + "/live/peer"};
      pid_t peer = 0;
      if (vx::platform::startProcess(r, peer) != 0) {
        std::printf("cast_error: the peer ffmpeg did not start\n");
      } else {
        std::this_thread::sleep_for(1s);  // its start-up is not part of streaming
        const double c0 = childCpuSeconds(peer);
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kStreamTime);
        const double c = childCpuSeconds(peer) - c0;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ::kill(peer, SIGINT);
        vx::platform::SpawnResult ignored;
        (void)vx::platform::waitForProcess(peer, 5s, ignored);
        vx::bench::printFigure("peer_ffmpeg_x11grab_cpu_percent", 100.0 * c / wall);
        peerRan = true;
      }
    }
  }
  std::filesystem::remove_all(dir);
  return peerRan ? 0 : 1;
}
