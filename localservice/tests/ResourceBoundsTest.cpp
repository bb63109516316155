// What a caller on loopback, signed in or not, can make the service hold:
// bodies over a route's limit are refused before they are read, a reply
// before a close says so, slow request heads are dropped while other
// requests are served, the request log is bounded and records no secret, and
// signed-out feedback is bounded.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include "localservice/LocalService.h"
#include "localservice/tests/TestClient.h"

namespace movari::local {
namespace {

using testing::TestClient;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The resident memory of this process (the in-process service's), in bytes.
int64_t residentBytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return 0;
}

// A raw TCP connection to the service, to send what no HTTP library would.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL, 0) | O_NONBLOCK);
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  // Sends what the socket takes now; false once the peer has closed.
  bool sendSome(const std::string& bytes, size_t& sent) {
    sent = 0;
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) sent = static_cast<size_t>(n);
    return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK;
  }
  bool sendAll(const std::string& bytes, std::chrono::milliseconds within = 5s) {
    size_t at = 0;
    const auto until = Clock::now() + within;
    while (at < bytes.size() && Clock::now() < until) {
      size_t n = 0;
      if (!sendSome(bytes.substr(at), n)) return false;
      at += n;
      if (n == 0) std::this_thread::sleep_for(1ms);
    }
    return at == bytes.size();
  }
  // What arrived so far (waits up to `wait` for the first bytes).
  std::string receive(std::chrono::milliseconds wait) {
    std::string out;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return out;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd_, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    if (n == 0) closedByPeer_ = true;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) closedByPeer_ = true;
    return out;
  }
  // True when the service has closed the connection.
  bool closed() {
    receive(0ms);
    return closedByPeer_;
  }
  // True when a receive() met the end of the connection (reads nothing).
  bool endSeen() const { return closedByPeer_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closedByPeer_ = false;
};

class ResourceBoundsTest : public ::testing::Test {
 protected:
  void start(ServiceOptions o = {}) {
    o.enableHttps = false;
    service_ = std::make_unique<LocalService>(o);
    ASSERT_TRUE(service_->start()) << service_->lastError();
    alice_ = service_->addAccount("alice", "pw-alice");
    token_ = client().signIn("alice", "pw-alice").access;
    ASSERT_FALSE(token_.empty());
  }
  TestClient client() const { return TestClient(*service_); }
  bool answersQuickly() const {
    const auto r = client().legacy(1600, 0, token_);
    return r.status == 200 && !r.hasHeader("e");
  }

  std::unique_ptr<LocalService> service_;
  int64_t alice_ = 0;
  std::string token_;
};

TEST_F(ResourceBoundsTest, BodiesOverTheRouteLimitAreRefusedBeforeTheyAreRead) {
  start();
  constexpr int64_t kAnnounced = 200LL * 1024 * 1024;
  const std::string piece(1024 * 1024, 'x');
  const int64_t before = residentBytes();
  struct Case {
    const char* what;
    std::string head;
  } cases[] = {
      {"declared length",
       "POST /clouddrive HTTP/1.1\r\nHost: l\r\nt: 1600\r\nContent-Type: "
       "application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(kAnnounced) + "\r\n\r\n"},
      {"waits for 100 Continue",
       "POST /oauth/access_token HTTP/1.1\r\nHost: l\r\nExpect: 100-continue\r\nContent-Type: "
       "application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(kAnnounced) + "\r\n\r\n"},
      {"chunked, no length",
       "POST /api/user/info HTTP/1.1\r\nHost: l\r\nTransfer-Encoding: chunked\r\nContent-Type: "
       "application/x-www-form-urlencoded\r\n\r\n"},
      {"unknown method", "PATCH /api/user/info HTTP/1.1\r\nHost: l\r\nContent-Length: " +
                             std::to_string(kAnnounced) + "\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawConnection conn(service_->httpPort());
    ASSERT_TRUE(conn.connected());
    ASSERT_TRUE(conn.sendAll(c.head));
    // Keep pushing the body (as a client that ignores the answer would)
    // until the service closes the connection.
    const bool chunked = c.head.find("chunked") != std::string::npos;
    const std::string chunk = chunked ? "100000\r\n" + piece + "\r\n" : piece;
    int64_t pushed = 0;
    std::string reply;
    const auto until = Clock::now() + 10s;
    while (pushed < kAnnounced && Clock::now() < until) {
      size_t n = 0;
      if (!conn.sendSome(chunk, n)) break;
      pushed += static_cast<int64_t>(n);
      reply += conn.receive(n == 0 ? 5ms : 0ms);
      if (conn.closed()) break;
    }
    reply += conn.receive(1000ms);
    EXPECT_TRUE(conn.closed());
    if (c.head.rfind("PATCH", 0) == 0) {
      EXPECT_EQ(reply.find("200 OK"), std::string::npos) << reply.substr(0, 200);
    } else if (!reply.empty()) {
      // A close with unread bytes may reset the connection and drop the
      // answer on the way; when it arrives it is the refusal.
      EXPECT_EQ(reply.rfind("HTTP/1.1 413", 0), 0u) << reply.substr(0, 200);
    }
    EXPECT_LT(pushed, kAnnounced / 4);  // the service stopped taking bytes early
  }
  const int64_t grown = residentBytes() - before;
  std::cout << "resident growth after four 200 MB posts: " << grown / (1024 * 1024) << " MB\n";
  EXPECT_LT(grown, 64LL * 1024 * 1024);
  // The service serves on, and bodies within the limit still pass.
  EXPECT_TRUE(answersQuickly());
  const std::string bigC = "{\"pad\":\"" + std::string(3 * 1024 * 1024, 'p') + "\"}";
  const auto fits = client().legacy(1600, 0, token_, std::nullopt, {{"c", bigC}});
  EXPECT_EQ(fits.status, 200);
  // (The refusal may cut the client's sending short: then it sees no reply.)
  const auto over =
      client().openAPI("/api/user/info", {{"pad", std::string(1100000, 'p')}}, token_);
  EXPECT_TRUE(over.transportError || over.status == 413) << over.status;
}

// A reply after which the service closes the connection says so: a client
// that believed the connection kept would send its next request into it
// and meet a reset.
TEST_F(ResourceBoundsTest, AReplyBeforeTheConnectionClosesSaysSo) {
  start();
  struct Case {
    const char* what;
    std::string request;
    const char* status;
  } cases[] = {
      {"a body that breaks off",
       "POST /api/user/info HTTP/1.1\r\nHost: l\r\nTransfer-Encoding: chunked\r\nContent-Type: "
       "application/x-www-form-urlencoded\r\n\r\nnot-a-chunk-size\r\n\r\n",
       "HTTP/1.1 400"},
      {"a body over the limit",
       "POST /api/user/info HTTP/1.1\r\nHost: l\r\nContent-Type: "
       "application/x-www-form-urlencoded\r\nContent-Length: 999999999\r\n\r\n",
       "HTTP/1.1 413"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawConnection conn(service_->httpPort());
    ASSERT_TRUE(conn.connected());
    ASSERT_TRUE(conn.sendAll(c.request));
    std::string reply;
    for (const auto until = Clock::now() + 10s; !conn.endSeen() && Clock::now() < until;) {
      reply += conn.receive(100ms);
    }
    EXPECT_TRUE(conn.endSeen());
    EXPECT_EQ(reply.rfind(c.status, 0), 0u) << reply;
    const std::string head = reply.substr(0, reply.find("\r\n\r\n"));
    EXPECT_NE(head.find("\r\nConnection: close"), std::string::npos) << head;
    EXPECT_EQ(head.find("Keep-Alive"), std::string::npos) << head;
  }
  EXPECT_TRUE(answersQuickly());
}

TEST_F(ResourceBoundsTest, SignedOutFeedbackIsBoundedAndSignedInFeedbackIsNot) {
  ServiceOptions o;
  o.signedOutFeedbackBytes = 100 * 1024;
  start(o);
  auto send = [&](const std::string& token, size_t bytes) {
    httplib::MultipartFormDataItems items = {
        {"fbType", "1", "", ""},
        {"des", "d", "", ""},
        {"vs", "1 (1)", "", ""},
        {"file", std::string(bytes, 'f'), "log.zip", "application/octet-stream"},
    };
    httplib::Headers h = {{"t", "9800"}, {"ct", "4"}};
    if (!token.empty()) h.emplace("accessToken", token);
    auto res = client().client()->Post("/clouddrive", h, items);
    if (!res) return std::string("transport");
    if (res->status != 200) return std::to_string(res->status);
    return res->has_header("e") ? "e" + res->get_header_value("e") : std::string("ok");
  };
  EXPECT_EQ(send("", 60 * 1024), "ok");
  EXPECT_EQ(send("", 60 * 1024), "e1");  // 120 KB would pass the 100 KB kept signed out
  EXPECT_EQ(send("", 30 * 1024), "ok");
  EXPECT_EQ(send(token_, 200 * 1024), "ok");  // a signed-in caller is not counted
  // Over the route's own limit: refused before it is read (the client, still
  // sending, may see the connection end instead of the 413).
  const std::string tooBig = send("", 9 * 1024 * 1024);
  EXPECT_TRUE(tooBig == "413" || tooBig == "transport") << tooBig;
  EXPECT_TRUE(answersQuickly());
}

TEST_F(ResourceBoundsTest, SlowRequestHeadsAreDroppedWhileOtherRequestsAreServed) {
  start();  // the defaults: 24 workers, a 5 s head deadline
  constexpr int kSlow = 25;
  // Long enough that a connection the deadline never dropped (alive to the
  // end) stands well apart from one dropped late on a loaded machine.
  const auto attackEnd = Clock::now() + 11s;
  std::atomic<bool> stop{false};
  std::atomic<int> longestLifeMs{0};
  std::atomic<int> dropped{0};
  // 25 connections, each sending one byte of a request head every 3 s, and
  // opening again when dropped (as a slowloris tool does).
  std::thread attacker([&] {
    struct Slow {
      std::unique_ptr<RawConnection> conn;
      Clock::time_point opened;
      Clock::time_point nextByte;
      size_t at = 0;
    };
    const std::string head = "GET /api/user/info HTTP/1.1\r\nHost: l\r\nX-Pad: aaaaaaaa\r\n\r\n";
    std::vector<Slow> slow(kSlow);
    auto open = [&](Slow& s) {
      s.conn = std::make_unique<RawConnection>(service_->httpPort());
      s.opened = Clock::now();
      s.nextByte = s.opened;
      s.at = 0;
    };
    for (auto& s : slow) open(s);
    while (!stop && Clock::now() < attackEnd) {
      for (auto& s : slow) {
        if (s.conn->closed()) {
          const auto life =
              std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - s.opened)
                  .count();
          longestLifeMs = std::max<int>(longestLifeMs, static_cast<int>(life));
          ++dropped;
          open(s);
        } else if (Clock::now() >= s.nextByte && s.at + 1 < head.size()) {
          size_t n = 0;
          s.conn->sendSome(head.substr(s.at, 1), n);
          s.at += n;
          s.nextByte = Clock::now() + 3s;
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    // Connections still open at the end must not outlive the deadline.
    for (auto& s : slow) {
      const auto life =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - s.opened).count();
      if (!s.conn->closed()) longestLifeMs = std::max<int>(longestLifeMs, static_cast<int>(life));
    }
  });

  std::this_thread::sleep_for(300ms);  // let the slow connections take the workers
  int served = 0, failed = 0;
  std::chrono::milliseconds slowest{0};
  while (Clock::now() < attackEnd - 500ms) {
    const auto t0 = Clock::now();
    if (answersQuickly()) {
      ++served;
    } else {
      ++failed;
    }
    slowest =
        std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0));
    std::this_thread::sleep_for(100ms);
  }
  stop = true;
  attacker.join();
  std::cout << "served " << served << " requests during the attack, slowest " << slowest.count()
            << " ms; " << dropped << " slow connections dropped, longest " << longestLifeMs
            << " ms\n";
  EXPECT_EQ(failed, 0);
  EXPECT_GE(served, 10);
  EXPECT_LT(slowest, 4s);
  EXPECT_GE(dropped.load(), kSlow);
  EXPECT_LT(longestLifeMs.load(), 9000);  // the 5 s head deadline, with room
}

TEST_F(ResourceBoundsTest, TheRequestLogKeepsRecentRequestsCutAndWithoutSecrets) {
  ServiceOptions o;
  o.requestLogCapacity = 5;
  start(o);
  const auto grant = client().passwordGrant("alice", "pw-alice", "vexa", "client-secret-value");
  const std::string access = TestClient::tokensOf(grant).access;
  const std::string refresh = TestClient::tokensOf(grant).refresh;
  ASSERT_FALSE(access.empty());
  // The handlers saw the real values: the refresh and the calls work.
  ASSERT_FALSE(TestClient::tokensOf(client().refreshGrant(refresh, "vexa", "client-secret-value"))
                   .access.empty());
  EXPECT_EQ(client().legacy(1600, 0, access).status, 200);
  EXPECT_EQ(client().openAPI("/api/user/info", {}, access).error(), 0);
  const std::string big(100 * 1024, 'b');
  client().legacy(1600, 0, access,
                  nlohmann::json{{"share", {{{"password", "share-pw"}, {"pad", big}}}}});

  const auto log = service_->requests();
  ASSERT_EQ(log.size(), 5u);  // the most recent five of six
  EXPECT_EQ(log.front().path, "/oauth/access_token");
  EXPECT_EQ(log.front().form.at("grant_type"), "password");
  EXPECT_EQ(log.front().form.at("password"), service_->redacted("pw-alice"));
  EXPECT_EQ(log.front().form.at("client_secret"), service_->redacted("client-secret-value"));
  EXPECT_EQ(log[1].form.at("refresh_token"), service_->redacted(refresh));
  EXPECT_EQ(log[2].header("accessToken"), service_->redacted(access));
  EXPECT_EQ(log[3].form.at("access_token"), service_->redacted(access));
  EXPECT_NE(service_->redacted(access), service_->redacted(refresh));
  EXPECT_EQ(service_->redacted(""), "");

  const auto& cut = log.back();
  EXPECT_TRUE(cut.truncated);
  EXPECT_LE(cut.form.at("c").size(), 8u * 1024);
  EXPECT_LE(cut.body.size(), 8u * 1024);
  EXPECT_FALSE(log.front().truncated);

  // No secret appears anywhere in what was recorded.
  for (const auto& r : log) {
    std::string all = r.path + r.body;
    for (const auto& m : {r.headers, r.query, r.form})
      for (const auto& [k, v] : m) all += k + "=" + v + "\n";
    for (const auto& p : r.parts) all += p.content;
    for (const char* secret :
         {"pw-alice", "client-secret-value", access.c_str(), refresh.c_str(), "share-pw"}) {
      EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in " << r.path;
    }
  }
}

TEST_F(ResourceBoundsTest, TheRequestLogCanBeOff) {
  ServiceOptions o;
  o.recordRequests = false;
  start(o);
  EXPECT_TRUE(answersQuickly());
  EXPECT_TRUE(service_->requests().empty());
}

}  // namespace
}  // namespace movari::local
