// The receiving end of a published stream for tests and benchmarks:
// `ffmpeg -rtsp_flags listen` started as a child, recording what it gets
// into a Matroska file without re-encoding, plus ffprobe/ffmpeg helpers that
// read the recording back.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Spawn.h"

namespace vx::test {

// A loopback TCP port that was free a moment ago.
inline int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

// True when a socket on 127.0.0.1:port is in the TCP state `state` (as
// /proc/net/tcp writes it), read from /proc so that the check does not take
// the listener's one connection.
inline bool hasLoopbackSocket(int port, const char* state) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  char want[16];
  std::snprintf(want, sizeof want, "0100007F:%04X", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string sl, local, remote, st;
    fields >> sl >> local >> remote >> st;
    if (local == want && st == state) return true;
  }
  return false;
}

// Something listens on 127.0.0.1:port.
inline bool isListening(int port) { return hasLoopbackSocket(port, "0A"); }
// A connection to 127.0.0.1:port is established.
inline bool hasConnection(int port) { return hasLoopbackSocket(port, "01"); }

class RtspReceiver {
 public:
  // Listens on rtsp://127.0.0.1:<port>/live/<streamID>, writing `output`.
  // `maxSeconds` bounds the recording.
  bool start(const std::string& streamID, const std::string& output, int maxSeconds = 60) {
    port_ = freeLoopbackPort();
    platform::SpawnRequest r;
    r.searchPath = true;
    r.argv = {"ffmpeg",
              "-nostdin",
              "-loglevel",
              "error",
              "-y",
              "-rtsp_flags",
              "listen",
              "-timeout",
              "20",
              "-i",
              "rtsp://127.0.0.1:" + std::to_string(port_) + "/live/" + streamID,
              "-c",
              "copy",
              "-t",
              std::to_string(maxSeconds),
              output};
    if (platform::startProcess(r, pid_) != 0) return false;
    for (int i = 0; i < 200; ++i) {
      if (isListening(port_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  int port() const { return port_; }

  // Stops the receiver process (SIGSTOP): it neither reads nor answers, as
  // over a stalled link. resume() lets it go on.
  bool pause() { return pid_ > 0 && ::kill(pid_, SIGSTOP) == 0; }
  void resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
  }

  // Waits for the receiver to end by itself; true when it did within
  // `timeout` (it is killed otherwise).
  bool waitForEnd(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return false;
    platform::SpawnResult result;
    const int rc = platform::waitForProcess(pid_, timeout, result);
    pid_ = 0;
    return rc == 0 && !result.timedOut;
  }

  ~RtspReceiver() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      platform::SpawnResult ignored;
      (void)platform::waitForProcess(pid_, std::chrono::seconds(5), ignored);
    }
  }

 private:
  int port_ = 0;
  pid_t pid_ = 0;
};

// Runs a program and gives its standard output (empty on failure).
inline std::string runForOutput(std::vector<std::string> argv) {
  platform::SpawnRequest r;
  r.searchPath = true;
  r.argv = std::move(argv);
  r.captureOutput = true;
  r.captureError = true;
  platform::SpawnResult result;
  if (platform::runProcess(r, std::chrono::seconds(60), result) != 0) return {};
  return result.standardOutput;
}

// ffprobe's JSON description of the file's video stream, format and frames.
inline nlohmann::json probe(const std::string& file) {
  const std::string out =
      runForOutput({"ffprobe", "-v", "error", "-print_format", "json", "-show_streams",
                    "-show_format", "-show_frames", "-select_streams", "v:0", file});
  return nlohmann::json::parse(out, nullptr, false);
}

// The decoded picture at `seconds` as packed RGB rows (empty on failure).
inline std::string frameAt(const std::string& file, double seconds) {
  return runForOutput({"ffmpeg", "-v", "error", "-nostdin", "-ss", std::to_string(seconds), "-i",
                       file, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
}

}  // namespace vx::test
