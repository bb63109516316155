// Transport outcomes: failures give -90, cancellation -91, withdrawn
// callbacks and a destroyed client call nothing, TLS peers are verified
// against the configured CA, bodies arrive inflated.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "sdk/tests/ServiceFixture.h"
#include "sdk/tests/TempFolder.h"
#include "sdk/tests/TestCertificates.h"

namespace vx::testing {
namespace {

using movari::local::Fault;

// A loopback port with nothing listening.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class TransportTest : public ServiceFixture {
 protected:
  struct Outcome {
    bool done = false;
    QVResult code = 1;
  };
  void quotaAsync(MovariAPIClient& c, Outcome& out) {
    c.getQuotaInfo(0, true, [&out](QVResult code, std::optional<std::vector<QuotaInfo>>) {
      out.done = true;
      out.code = code;
    });
  }
};

TEST_F(TransportTest, NoListenerGivesNetworkFailureBlockingAndAsync) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(closedPort());
  MovariAPIClient c(ServiceConfig::forService(dead, dead), &mainQueue_);
  EXPECT_EQ(c.testAPIServerStatus(), kQVNetworkFailure);
  c.setAccessToken(std::string("tok"));
  std::vector<QVPlugin> plugins;
  EXPECT_EQ(c.getPluginInfo(plugins), kQVNetworkFailure);
  Outcome o;
  quotaAsync(c, o);
  ASSERT_TRUE(pumpUntil([&] { return o.done; }));
  EXPECT_EQ(o.code, kQVNetworkFailure);
}

TEST_F(TransportTest, DroppedConnectionGivesNetworkFailure) {
  Fault f;
  f.command = "1600";
  f.dropConnection = true;
  service_->addFault(f);
  EXPECT_EQ(client_->testAPIServerStatus(), kQVNetworkFailure);
}

TEST_F(TransportTest, TimeOutGivesNetworkFailure) {
  Fault f;
  f.command = "1600";
  f.delayMs = 20000;
  service_->addFault(f);
  auto request = client_->makeBaseRequest(1600, 0);
  EXPECT_EQ(request->timeout(), std::chrono::seconds(60));  // the client's default
  request->setTimeout(std::chrono::milliseconds(300));
  HttpResponse response;
  EXPECT_EQ(client_->sendLegacySync(request, response), kQVNetworkFailure);
}

// A reply that keeps trickling in outlasts the time-out without failing: the
// time-out bounds silence, not the whole transfer (a large chunk on a slow
// link takes longer than the time-out).
TEST_F(TransportTest, TimeOutBoundsSilenceNotASlowSteadyReply) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const int kPieces = 8;
  std::thread server([listener] {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    char buf[4096];
    (void)::recv(fd, buf, sizeof buf, 0);  // the request; its body is small
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kPieces) +
                       "\r\nConnection: close\r\n\r\n";
    (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    for (int i = 0; i < kPieces; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      (void)::send(fd, "x", 1, MSG_NOSIGNAL);
    }
    ::close(fd);
  });
  auto request = std::make_shared<HttpRequest>(
      "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/slow");
  client_->setupRequest(*request);
  // The reply takes about 3.2 s; a piece comes every 0.4 s, leaving room
  // for a loaded machine to be late with one.
  request->setTimeout(std::chrono::milliseconds(2000));
  HttpResponse response;
  EXPECT_EQ(client_->performSync(request, response), kQVSuccess);
  EXPECT_EQ(response.body, std::string(kPieces, 'x'));
  server.join();
  ::close(listener);
}

TEST_F(TransportTest, CancelledRequestFailsWithCancelledOnce) {
  Fault f;
  f.command = "1800";
  f.delayMs = 20000;
  service_->addFault(f);
  auto request = client_->makeBaseRequest(1800, 0);
  int calls = 0;
  QVResult code = 1;
  client_->sendLegacyAsync(request, [&](QVResult c, const HttpResponse&) {
    ++calls;
    code = c;
  });
  request->cancel();
  ASSERT_TRUE(pumpUntil([&] { return calls > 0; }));
  EXPECT_EQ(code, kQVRequestCancelled);
  request->cancel();  // a second cancel changes nothing
  // A later request completes; the cancelled one never calls again.
  service_->clearFaults();
  Outcome o;
  quotaAsync(*client_, o);
  ASSERT_TRUE(pumpUntil([&] { return o.done; }));
  EXPECT_EQ(calls, 1);
}

TEST_F(TransportTest, WithdrawnCallbacksAndDestroyedClientCallNothing) {
  Fault f;
  f.command = "1800";
  f.delayMs = 20000;
  service_->addFault(f);
  bool withdrawnCalled = false;
  auto request = client_->makeBaseRequest(1800, 0);
  client_->sendLegacyAsync(request, [&](QVResult, const HttpResponse&) { withdrawnCalled = true; });
  request->clearDelegatesAndCancel();

  bool destroyedCalled = false;
  {
    MovariAPIClient doomed(configFor(service_->caCertPath()), &mainQueue_);
    doomed.getQuotaInfo(
        0, true, [&](QVResult, std::optional<std::vector<QuotaInfo>>) { destroyedCalled = true; });
  }
  service_->clearFaults();
  Outcome o;
  quotaAsync(*client_, o);
  ASSERT_TRUE(pumpUntil([&] { return o.done; }));
  mainQueue_.drain();
  EXPECT_FALSE(withdrawnCalled);
  EXPECT_FALSE(destroyedCalled);
}

TEST_F(TransportTest, HttpsNeedsTheConfiguredAuthority) {
  // The service's own CA: accepted.
  client_->setHttps(true);
  EXPECT_EQ(client_->testAPIServerStatus(), kQVLoginRequired);
  EXPECT_EQ(lastRequest().scheme, "https");

  // No extra CA: the service's certificate is not trusted.
  auto untrusted = makeClient("");
  untrusted->setHttps(true);
  EXPECT_EQ(untrusted->testAPIServerStatus(), kQVNetworkFailure);

  // Another authority's CA file: still not trusted.
  movari::local::LocalService other;
  ASSERT_TRUE(other.start()) << other.lastError();
  auto wrongCA = makeClient(other.caCertPath());
  wrongCA->setHttps(true);
  EXPECT_EQ(wrongCA->testAPIServerStatus(), kQVNetworkFailure);
  other.stop();
}

// The peer's certificate must name the host the client asked for and be
// within its validity: a trusted CA alone is not enough. The peer is an HTTPS
// server of the test's own that serves a certificate made for the case.
TEST_F(TransportTest, HttpsRefusesAWrongHostNameAndAnExpiredCertificate) {
  struct Case {
    std::string name;
    std::string subjectAltNames;
    long notBefore, notAfter;  // seconds from now
    QVResult code;
  };
  const std::vector<Case> cases = {
      // The control: the same CA with a fitting certificate is accepted.
      {"fitting", "DNS:localhost,IP:127.0.0.1", -3600, 86400, kQVSuccess},
      {"wrong host name", "DNS:example.org,IP:10.9.8.7", -3600, 86400, kQVNetworkFailure},
      {"expired", "DNS:localhost,IP:127.0.0.1", -7 * 86400, -86400, kQVNetworkFailure},
      {"not yet valid", "DNS:localhost,IP:127.0.0.1", 86400, 7 * 86400, kQVNetworkFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    TestCertificates::Paths certs;
    ASSERT_TRUE(
        TestCertificates::make(dir.path(), c.subjectAltNames, c.notBefore, c.notAfter, certs));
    httplib::SSLServer peer(certs.serverCert.c_str(), certs.serverKey.c_str());
    ASSERT_TRUE(peer.is_valid());
    std::atomic<int> answered{0};
    peer.Post(".*", [&answered](const httplib::Request&, httplib::Response& res) {
      ++answered;
      res.set_content("{}", "application/json");
    });
    const int port = peer.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&peer] { peer.listen_after_bind(); });
    while (!peer.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const std::string base = "https://127.0.0.1:" + std::to_string(port);
    ServiceConfig config = ServiceConfig::forService(base, base);
    config.caFile = certs.caCert;
    MovariAPIClient client(config, &mainQueue_);
    client.setHttps(true);
    EXPECT_EQ(client.testAPIServerStatus(), c.code);
    // The asynchronous path checks the same.
    bool done = false;
    QVResult code = 1;
    client.getQuotaInfo(0, true, [&](QVResult got, auto) {
      done = true;
      code = got;
    });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(answered.load(), c.code == kQVSuccess ? 2 : 0) << "a refused peer sees no request";
    peer.stop();
    serving.join();
  }
}

TEST_F(TransportTest, RepliesMayArriveGzipped) {
  signIn();
  std::vector<QVPlugin> plugins;
  ASSERT_EQ(client_->getPluginInfo(plugins), kQVSuccess);
  EXPECT_NE(lastRequest().header("accept-encoding").find("gzip"), std::string::npos);
}

TEST_F(TransportTest, UploadProgressReportsBytes) {
  auto request = client_->makeBaseRequest(9800, 0);
  request->addData("file", std::string(300000, 'x'), "big.bin", "application/octet-stream");
  int64_t lastDone = 0;
  int64_t lastTotal = 0;
  double lastFraction = 0;
  request->setUploadProgress({[&](int64_t d, int64_t t) {
                                lastDone = d;
                                lastTotal = t;
                              },
                              [&](double f) { lastFraction = f; }});
  HttpResponse response;
  ASSERT_EQ(client_->performSync(request, response), kQVSuccess);
  EXPECT_GT(lastTotal, 300000);
  EXPECT_EQ(lastDone, lastTotal);
  EXPECT_DOUBLE_EQ(lastFraction, 1.0);
}

}  // namespace
}  // namespace vx::testing
