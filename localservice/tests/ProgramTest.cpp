// The movari-localservice program: starts, prints how to reach it without
// the password, serves, takes every connection of a burst, and ends cleanly
// on SIGTERM.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "localservice/tests/TestClient.h"

extern char** environ;

namespace movari::local {
namespace {

using testing::TempDir;

const std::string kProgram = std::string(VX_BINARY_DIR) + "/localservice/movari-localservice";

// Runs the program with its output in a file; returns its pid.
pid_t spawnProgram(const std::vector<std::string>& args, const std::string& outPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(kProgram.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, kProgram.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The value after "export NAME=" in the program's output, waiting for it to
// appear while the program starts (bounded).
std::string exported(const std::string& outPath, const std::string& name, pid_t pid) {
  const std::string key = "export " + name + "=";
  for (int i = 0; i < 200; ++i) {
    const std::string out = readAll(outPath);
    if (auto p = out.find(key);
        p != std::string::npos && out.find("Stop with", p) != std::string::npos) {
      const size_t start = p + key.size();
      return out.substr(start, out.find('\n', start) - start);
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) return {};
    usleep(50 * 1000);
  }
  return {};
}

TEST(ProgramTest, ServesTheAccountsItWasGivenAndStopsOnSigterm) {
  ASSERT_TRUE(std::filesystem::exists(kProgram)) << kProgram;
  TempDir dir;
  const std::string out = dir.path() + "/out.txt";
  const std::string pwFile = dir.path() + "/pw";
  std::ofstream(pwFile) << "file-secret-42\n";
  const pid_t pid = spawnProgram(
      {"--data-dir", dir.path() + "/data", "--http-port", "0", "--https-port", "0", "--account",
       "demo:cmdline-secret-17", "--account", "erin", "--password-file", pwFile},
      out);
  ASSERT_GT(pid, 0);
  const std::string url = exported(out, "MOVARI_SERVICE_URL", pid);
  ASSERT_FALSE(url.empty()) << readAll(out);
  EXPECT_FALSE(exported(out, "MOVARI_CA_FILE", pid).empty());

  httplib::Client c(url);
  for (const auto& [name, password] : std::vector<std::pair<std::string, std::string>>{
           {"demo", "cmdline-secret-17"}, {"erin", "file-secret-42"}}) {
    auto res = c.Post("/oauth/access_token", httplib::Params{{"client_id", "c"},
                                                             {"client_secret", "s"},
                                                             {"grant_type", "password"},
                                                             {"username", name},
                                                             {"password", password}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << name;
  }

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string printed = readAll(out);
  EXPECT_EQ(printed.find("cmdline-secret-17"), std::string::npos);
  EXPECT_EQ(printed.find("file-secret-42"), std::string::npos);
  EXPECT_NE(printed.find("Account: erin"), std::string::npos);
}

TEST(ProgramTest, RefusesAnAccountWithoutPassword) {
  TempDir dir;
  const std::string out = dir.path() + "/out.txt";
  const pid_t pid = spawnProgram({"--http-port", "0", "--account", "nopw"}, out);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

// Stops the program when the test ends, however it ends (also when it was
// left stopped by SIGSTOP).
struct ProgramGuard {
  pid_t pid;
  ~ProgramGuard() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    kill(pid, SIGCONT);
    waitpid(pid, nullptr, 0);
  }
};

// One client connection, opened without waiting for the handshake.
class BurstConnection {
 public:
  explicit BurstConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~BurstConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  BurstConnection(const BurstConnection&) = delete;
  BurstConnection& operator=(const BurstConnection&) = delete;

  // The handshake is complete (the service's listen queue took it).
  bool established() const {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, 0) != 1) return false;
    int error = 0;
    socklen_t len = sizeof error;
    return getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
  }

  // Sends one request and reads its whole reply; what went wrong otherwise
  // ("reset" when the service reset the connection).
  std::string exchange(const std::string& request, std::string& reply) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (size_t at = 0; at < request.size();) {
      const ssize_t n = ::send(fd_, request.data() + at, request.size() - at, MSG_NOSIGNAL);
      if (n > 0) {
        at += static_cast<size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return errno == ECONNRESET || errno == EPIPE ? "reset" : "send failed";
      } else if (!waitFor(POLLOUT, until)) {
        return "send timed out";
      }
    }
    reply.clear();
    for (;;) {
      if (const size_t end = reply.find("\r\n\r\n"); end != std::string::npos) {
        const size_t cl = reply.find("Content-Length: ");
        const size_t length = cl < end ? std::stoul(reply.substr(cl + 16)) : 0;
        if (reply.size() >= end + 4 + length) return {};
      }
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        reply.append(buf, static_cast<size_t>(n));
      } else if (n == 0) {
        return "closed before the reply";
      } else if (errno == ECONNRESET) {
        return "reset";
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return "receive failed";
      } else if (!waitFor(POLLIN, until)) {
        return "no reply";
      }
    }
  }

 private:
  bool waitFor(short events, std::chrono::steady_clock::time_point until) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, events, 0};
    return ::poll(&p, 1, static_cast<int>(left.count())) >= 0;
  }

  int fd_ = -1;
};

// A client that opens many connections at once while the service is busy
// (here: stopped, so nothing is accepted meanwhile) has every one of them
// taken by the listen queue, and every request it then sends on them, kept
// alive for several requests each, is answered; none is reset.
TEST(ProgramTest, EveryConnectionOfABurstIsTakenAndEveryRequestOnItAnswered) {
  TempDir dir;
  const std::string out = dir.path() + "/out.txt";
  const pid_t pid = spawnProgram({"--data-dir", dir.path() + "/data", "--http-port", "0",
                                  "--no-https", "--account", "demo:burst-secret-5"},
                                 out);
  ASSERT_GT(pid, 0);
  ProgramGuard guard{pid};
  const std::string url = exported(out, "MOVARI_SERVICE_URL", pid);
  ASSERT_FALSE(url.empty()) << readAll(out);
  const int port = std::stoi(url.substr(url.rfind(':') + 1));

  // More connections than the service has workers, and far more than a
  // library's default listen queue.
  constexpr int kConnections = 48;
  constexpr int kRequestsEach = 3;
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  std::vector<std::unique_ptr<BurstConnection>> conns;
  for (int i = 0; i < kConnections; ++i) conns.push_back(std::make_unique<BurstConnection>(port));
  // On loopback the kernel completes a handshake the listen queue has room
  // for at once; one it has no room for waits for the service to accept.
  int established = 0;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);;) {
    established = 0;
    for (const auto& c : conns) established += c->established();
    if (established == kConnections || std::chrono::steady_clock::now() > until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(established, kConnections) << "connections the stopped service's queue took";
  ASSERT_EQ(kill(pid, SIGCONT), 0);

  // Each connection is one client sending its requests one after another.
  std::atomic<int> answered{0};
  std::vector<std::string> failures(kConnections);
  std::vector<std::thread> clients;
  for (int i = 0; i < kConnections; ++i) {
    clients.emplace_back([&, i] {
      for (int r = 0; r < kRequestsEach; ++r) {
        std::string reply;
        const std::string failed = conns[static_cast<size_t>(i)]->exchange(
            "GET /no-such-page-" + std::to_string(r) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
            reply);
        if (!failed.empty()) {
          failures[static_cast<size_t>(i)] = "request " + std::to_string(r) + ": " + failed;
          return;
        }
        if (reply.rfind("HTTP/1.1 404", 0) != 0) {
          failures[static_cast<size_t>(i)] = "request " + std::to_string(r) + ": " + reply;
          return;
        }
        ++answered;
      }
      conns[static_cast<size_t>(i)].reset();  // done: the worker moves on
    });
  }
  for (auto& t : clients) t.join();
  for (int i = 0; i < kConnections; ++i) {
    EXPECT_EQ(failures[static_cast<size_t>(i)], "") << "connection " << i;
  }
  EXPECT_EQ(answered.load(), kConnections * kRequestsEach);
}

}  // namespace
}  // namespace movari::local
