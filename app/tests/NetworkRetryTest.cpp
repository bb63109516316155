// Network loss: the connecting state, the probe every 5 s of the manual
// clock, and the way back (engine restart or a background sign-in).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "app/ServiceProbe.h"
#include "app/StatusItem/StatusItemController.h"
#include "app/StatusItemWiring.h"
#include "app/tests/HubWorld.h"
#include "platform/qt/RecordingTrayIcon.h"

namespace vx::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A signed-in hub whose background sign-in refreshed the tokens (or not).
void signIn(HubWorld& w) {
  w.seedSignedIn();
  w.hub->startWithCallback(nullptr);
  w.pumpUntil([&] { return w.lines.has("engine start"); });
  w.lines.clear();
}

bool waitForProbes(HubWorld& w, size_t n) {
  return w.pumpUntil([&] { return w.probe.times().size() >= n; });
}

TEST(NetworkRetry, ProbesEveryFiveSecondsUntilBothServersAnswer) {
  HubWorld w;
  signIn(w);
  ASSERT_TRUE(w.hub->tokenHasBeenRefreshed());
  // API up but push down, then API down, then both up.
  w.probe.script({{0, -90}, {-90, 0}, {0, 0}});
  w.hub->networkNotAvailable();
  // The engine reports the loss again while the chain runs: no second chain.
  w.hub->networkNotAvailable();
  ASSERT_TRUE(waitForProbes(w, 1));
  EXPECT_TRUE(w.lines.has("status connecting"));
  EXPECT_TRUE(w.lines.has("status stop-animating"));
  w.drain();
  w.clock.advance(milliseconds(4999));
  w.drain();
  EXPECT_EQ(w.probe.times().size(), 1u);
  w.clock.advance(milliseconds(1));
  ASSERT_TRUE(waitForProbes(w, 2));
  w.drain();
  w.clock.advance(seconds(5));
  ASSERT_TRUE(waitForProbes(w, 3));
  const auto t = w.probe.times();
  EXPECT_EQ(t[1] - t[0], seconds(5));
  EXPECT_EQ(t[2] - t[1], seconds(5));
  // Both answer: with refreshed tokens the engine simply starts again.
  ASSERT_TRUE(w.pumpUntil([&] { return w.lines.has("engine start"); }));
  EXPECT_FALSE(w.hub->isProbing());
  w.drain();
  w.clock.advance(seconds(30));
  w.drain();
  EXPECT_EQ(w.probe.times().size(), 3u);  // the chain has ended
  EXPECT_EQ(w.lines.count("engine start"), 1u);
}

TEST(NetworkRetry, WithoutARefreshInThisProcessRecoveryRunsABackgroundSignIn) {
  HubWorld w;
  w.seedSignedIn();
  // The start's refresh fails for lack of network: no refresh this process.
  movari::local::Fault fault;
  fault.path = "/oauth/access_token";
  fault.dropConnection = true;
  fault.times = 1;
  w.service->addFault(fault);
  w.hub->startWithCallback(nullptr);
  w.pumpUntil([&] { return w.lines.has("engine start"); });
  ASSERT_FALSE(w.hub->tokenHasBeenRefreshed());
  w.lines.clear();

  w.probe.script({{0, 0}});
  w.hub->networkNotAvailable();
  // The background sign-in refreshes the tokens and starts the signed-in
  // state again.
  ASSERT_TRUE(w.pumpUntil([&] { return w.lines.has("engine start"); }));
  EXPECT_TRUE(w.hub->tokenHasBeenRefreshed());
  EXPECT_EQ(w.probe.times().size(), 1u);
}

TEST(NetworkRetry, AfterAWizardLoginTheRecoverySignInUsesTheLivePair) {
  HubWorld w;
  w.hub->startWithCallback(nullptr);
  w.loginUi.finishWizard(w.demoLogin());
  ASSERT_TRUE(w.lines.has("engine start"));
  ASSERT_FALSE(w.hub->tokenHasBeenRefreshed());
  // The sign-in's refresh rotated the pair; the store holds the new one.
  EXPECT_EQ(w.global("refreshToken"), w.client->refreshToken().value_or(""));
  w.lines.clear();

  w.probe.script({{0, 0}});
  w.hub->networkNotAvailable();
  ASSERT_TRUE(w.pumpUntil([&] { return w.lines.has("engine start"); }));
  EXPECT_TRUE(w.hub->tokenHasBeenRefreshed()) << "the background sign-in was accepted";
  for (const auto& line : w.lines.all()) EXPECT_EQ(line.rfind("relaunch", 0), std::string::npos);
}

TEST(NetworkRetry, LoginDemandDuringTheProbeSignsInAtOnce) {
  HubWorld w;
  signIn(w);
  w.probe.script({{-73, -90}});
  w.hub->networkNotAvailable();
  ASSERT_TRUE(w.pumpUntil([&] { return w.lines.has("engine start"); }));
  EXPECT_EQ(w.probe.times().size(), 1u);
}

TEST(NetworkRetry, RefreshStoresThePairOnlyWhenItSucceeds) {
  HubWorld w;
  signIn(w);
  const std::string before = w.global("accessToken");
  w.service->revokeTokens(w.demoID);
  EXPECT_NE(w.hub->refreshAccessToken(), 0);
  EXPECT_EQ(w.global("accessToken"), before);

  // Signed in afresh, a refresh replaces the stored pair.
  ASSERT_EQ(w.client->loginWithName(kDemoAccount, kDemoPassword, "ALL", std::nullopt), 0);
  EXPECT_EQ(w.hub->refreshAccessToken(), 0);
  EXPECT_EQ(w.global("accessToken"), w.client->accessToken().value_or(""));
  EXPECT_NE(w.global("accessToken"), before);
}

// A loopback port that nothing listens on (bound, never listening).
struct ClosedPort {
  ClosedPort() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~ClosedPort() { ::close(fd); }
  int fd = -1;
  int port = 0;
};

// A loopback port that takes connections and hangs up at once: a proxy that
// can be reached but passes nothing on.
struct ProxyPeer {
  ProxyPeer() {
    ::listen(bound.fd, 8);
    loop = std::thread([this] {
      for (int c; (c = ::accept(bound.fd, nullptr, nullptr)) >= 0;) ::close(c);
    });
  }
  ~ProxyPeer() {
    ::shutdown(bound.fd, SHUT_RDWR);  // ends the accept loop
    loop.join();
  }
  ClosedPort bound;  // listening from the constructor on
  std::thread loop;
};

TEST(NetworkRetry, TheRealProbeAsksThePushServerAsTheSignedInUser) {
  HubWorld w;
  signIn(w);
  ASSERT_NE(w.client->userID(), 0);
  ServiceProbe probe(*w.client, *w.logger);
  EXPECT_EQ(probe.apiServerStatus(), 0);
  EXPECT_EQ(probe.pushServerStatus(), 0) << "the push server accepts the signed-in user";
  EXPECT_FALSE(w.logger->waringTooltip().has_value());
}

// The user reads the tooltip of the tray icon: while the network is lost it
// says "连接中..." as the tooltip's error, and an unreachable proxy the user
// set by hand must show there too, not only in the log.
TEST(NetworkRetry, AnUnreachableHandSetProxyIsNamedInTheTrayTooltip) {
  HubWorld w;
  signIn(w);
  platform::RecordingTrayIcon tray;
  StatusItemController item(tray, *w.logger, w.mainQueue);
  StatusItemAdapter shown(item);
  ServiceProbe probe(*w.client, *w.logger);
  w.statusItemOverride = &shown;
  w.probeOverride = &probe;
  w.makeHub();
  w.logger->startWith(&item.statusItemView());
  ClosedPort closed;
  w.client->enableProxy(0, "127.0.0.1", closed.port, "", "");

  w.hub->networkNotAvailable();
  const std::string expected =
      "Brisova test\n\n连接中...\n代理服务器无法连接：127.0.0.1:" + std::to_string(closed.port);
  EXPECT_TRUE(w.pumpUntil([&] {
    w.clock.advance(milliseconds(500));  // the tooltip's refresh
    return tray.toolTip() == expected;
  })) << tray.toolTip();
  EXPECT_EQ(tray.iconName(), "tray_connecting");

  // The proxy answers again (the service still does not): the line goes.
  ProxyPeer proxy;
  w.client->enableProxy(0, "127.0.0.1", proxy.bound.port, "", "");
  EXPECT_TRUE(w.pumpUntil([&] {
    w.clock.advance(milliseconds(500));
    return tray.toolTip() == "Brisova test\n\n连接中...";
  })) << tray.toolTip();

  w.hub->close();
  w.drain();
  w.hub.reset();
  w.logger->startWith(nullptr);
}

TEST(NetworkRetry, HttpsSwitchIsStored) {
  HubWorld w;
  signIn(w);
  w.hub->setHttps(true);
  EXPECT_EQ(w.global("isHttps"), "1");
  w.hub->setHttps(false);
  EXPECT_EQ(w.global("isHttps"), "0");
}

}  // namespace
}  // namespace vx::test
